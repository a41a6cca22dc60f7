#pragma once

#include <QObject>
#include <QTimer>

// What one tick of the slide show does, by the "SlideShow_Direction" setting:
// 0 the next picture, 1 the previous one, 2 a random one, anything else nothing.
enum class TSlideShowStep { Next, Previous, Random, Nothing };
TSlideShowStep SlideShowStep(int direction);

// A running show stops as soon as the last picture in its direction is on screen:
// when the probe in its direction found nothing. A random show never stops.
bool SlideShowEnds(int direction, bool hasNext, bool hasPrevious);

// The slide-show timer. Ticks never overlap: the next interval starts only when
// the previous tick's work has ended, so the real period is the interval plus the
// time to show a picture. Switching it on starts a fresh interval; a new interval
// switches it off first.
class TSlideShowTimer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSlideShowTimer)

public:
    explicit TSlideShowTimer(QObject* parent = nullptr);

    int Interval() const { return m_interval; }
    void SetInterval(int ms);
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);

signals:
    void Timer();

private:
    void OnTimeout();

    QTimer m_timer;
    int m_interval = 1000;
    bool m_enabled = false;
};
