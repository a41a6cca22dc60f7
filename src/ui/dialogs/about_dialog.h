#pragma once

#include <QDialog>
#include <QUrl>

class QLabel;
class QPushButton;

// "About": the product's name, its build, author and copyright lines, and a
// link that starts a message to the makers in the user's mail program.
class TdlgAbout final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TdlgAbout)

public:
    explicit TdlgAbout(QWidget* parent = nullptr);
    ~TdlgAbout() override;

    bool Execute();
    bool Accepted() const { return m_accepted; }
    void ShowVersionInfo();
    // The address lbMail opens.
    static QUrl SupportMail();

public slots:
    void btOkClick();
    void lbMailClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* Label1 = nullptr;
    QLabel* lbVerInfo = nullptr;
    QLabel* lbMail = nullptr;
    QPushButton* btOk = nullptr;
    bool m_accepted = false;
};
