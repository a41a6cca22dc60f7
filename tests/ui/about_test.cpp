/*
 * Tests the About dialog: its version label, its accept and reject results for OK, Escape and
 * Return, and that clicking the mail label opens the support address through QDesktopServices.
 * Each modal run is driven by a zero-delay timer queued before Execute. The timer fires inside the
 * dialog's own event loop, so its checks see the dialog open and then close it.
 */
#include "settings/app_settings.h"
#include "ui/dialogs/about_dialog.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Takes the addresses the dialog asks the desktop to open.
class TOpenRecorder final : public QObject {
    Q_OBJECT

public:
    // Each address received, in order. The count proves that one click opens exactly one address.
    QList<QUrl> opened;

public slots:
    // This must be a slot, because setUrlHandler calls it by the name "Open" with the QUrl.
    void Open(const QUrl& url) { opened.append(url); }
};

TEST(About, ShowsTheBuildAuthorAndCopyrightLines)
{
    TTempHome home;
    ASSERT_FALSE(AppVersion().isEmpty());
    TdlgAbout dialog;
    // The lambda runs only once Execute's loop is running. That is why the dialog is the active
    // modal widget, and why clicking OK ends the loop.
    QTimer::singleShot(0, &dialog, [&] {
        EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
        const QStringList lines = dialog.findChild<QLabel*>("lbVerInfo")->text().split('\n');
        // The label's text ends in a newline, so splitting gives four parts, the last one empty.
        ASSERT_EQ(lines.size(), 4);
        EXPECT_EQ(lines[0], "Build: " + AppVersion());
        EXPECT_TRUE(lines[1].contains("Fotoloom"));
        EXPECT_TRUE(lines[2].startsWith(QString::fromUtf8("Copyright \u00A9")));
        EXPECT_EQ(lines[3], "");
        EXPECT_EQ(dialog.findChild<QLabel*>("Label1")->text(), "Fotoloom");
        dialog.findChild<QPushButton*>("btOk")->click();
    });
    // True means accepted, as the OK click does.
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.windowTitle(), "About");

    // Escape rejects and Execute returns false; Return accepts and it returns true.
    QTimer::singleShot(0, &dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); });
    EXPECT_FALSE(dialog.Execute());
    QTimer::singleShot(0, &dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Return); });
    EXPECT_TRUE(dialog.Execute());
}

TEST(About, TheMailLinkOpensAMessageThroughTheDesktop)
{
    TTempHome home;
    TOpenRecorder recorder;
    // Routes mailto addresses to the recorder's Open slot instead of the desktop.
    QDesktopServices::setUrlHandler("mailto", &recorder, "Open");
    TdlgAbout dialog;
    dialog.show();
    QLabel* mail = dialog.findChild<QLabel*>("lbMail");
    ASSERT_TRUE(mail->isVisible());
    EXPECT_TRUE(mail->font().underline());
    EXPECT_EQ(mail->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(mail, Qt::LeftButton);
    // Unset at once, before any check can return, so no later mailto call reaches this recorder
    // once it is destroyed.
    QDesktopServices::unsetUrlHandler("mailto");
    ASSERT_EQ(recorder.opened.size(), 1);
    EXPECT_EQ(recorder.opened[0].scheme(), "mailto");
    EXPECT_EQ(recorder.opened[0], TdlgAbout::SupportMail());
    EXPECT_TRUE(mail->text().contains(TdlgAbout::SupportMail().path()));
    // a click elsewhere opens nothing
    QTest::mouseClick(dialog.findChild<QLabel*>("Label1"), Qt::LeftButton);
    // The click on Label1 left the count at one.
    EXPECT_EQ(recorder.opened.size(), 1);
}

} // namespace

#include "about_test.moc"
