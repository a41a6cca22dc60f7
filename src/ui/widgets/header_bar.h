#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// A header bar: a caption on a coloured band across the top of a panel, as the
// project manager's "Categories" and "Projects" titles. The band runs from
// BandStart at the left to BandEnd at the right; the caption is drawn in the
// widget's font, in the window colour (white), indented and centred vertically.
class THeaderBar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(THeaderBar)

public:
    static constexpr int DefaultHeight = 30;
    static constexpr int Indent = 8;
    static const QColor BandStart;
    static const QColor BandEnd;

    explicit THeaderBar(const QString& caption = QString(), QWidget* parent = nullptr);
    ~THeaderBar() override;

    const QString& Caption() const { return m_caption; }
    void SetCaption(const QString& caption);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_caption;
};
