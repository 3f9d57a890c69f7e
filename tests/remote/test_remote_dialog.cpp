// The remote dialog: its QR code decodes (zbarimg) to exactly the address, at the sizes the
// cell arithmetic gives; the window's parts and behaviour.
#include "qr_decode.h"

#include "remote/qr_image.h"
#include "remote/remote_dialog.h"
#include "ui/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

// Finds the label by its object name, so a test checks the picture the window shows, not a fresh
// one from the encoder. Without the label it returns a null image of size 0 x 0, which fails the
// size check instead of crashing.
QImage shown_qr(const RemoteDialog &dialog)
{
    auto *label = dialog.findChild<QLabel *>(QStringLiteral("qr_lbl"));
    return label ? label->pixmap().toImage() : QImage();
}

// The scale is global, so it must go back to 1.0 for the tests that follow, also when a failed
// ASSERT leaves a test early. The destructor sets 1.0 and not the former value, so guards do not
// nest.
struct ScaleGuard
{
    explicit ScaleGuard(double scale) { theme::detail::set_scale(scale); }
    ~ScaleGuard() { theme::detail::set_scale(1.0); }
};

TEST(RemoteDialog, QrCodeDecodesToExactlyTheUrlAtEveryScale)
{
    // Stops here without an encoder, since the cases below would have no image to check.
    ASSERT_TRUE(remote::qr_encoder_available());
    struct Case
    {
        double scale;
        const char *url;
        // Side in pixels: px(220) divided by the cells across, rounded down, times the cells. With
        // the key at scale 1.0, 220 / 37 gives 5 and 5 x 37 = 185; at 0.82, 180 / 37 gives 4 and 4
        // x 37 = 148.
        int image_size;
    };
    // 24 characters: version 2 at level M, 25 modules + 2 x 2 quiet = 29 cells.
    const Case cases[] = {
        {1.0, "http://192.168.1.23:7171", 203}, // 220 / 29 = 7 px cells
        {0.82, "http://192.168.1.23:7171", 174}, // px(220) = 180: 6 px cells
        {1.0, "http://127.0.0.1:7171", 203},
        {1.6, "http://10.200.100.250:7171", 348}, // px(220) = 352: 12 px cells
        // With the access key: version 4, 37 cells across with the quiet zone.
        {1.0, "http://192.168.1.23:7171/?key=Ab3_-xYz0123456789abcd", 185},
        {0.82, "http://192.168.100.230:7171/?key=Ab3_-xYz0123456789abcd", 148},
    };
    for (const Case &c : cases) {
        // Must come before the dialog, so that the dialog is built at this scale and destroyed
        // before it changes back.
        ScaleGuard scale(c.scale);
        RemoteDialog dialog(QString::fromLatin1(c.url));
        const QImage image = shown_qr(dialog);
        EXPECT_EQ(image.size(), QSize(c.image_size, c.image_size)) << c.url << " at " << c.scale;
        EXPECT_EQ(decode_qr(image), QString::fromLatin1(c.url)) << c.scale;
    }
}

TEST(RemoteDialog, QrImageHasTheQuietZoneAndWholeCells)
{
    const QImage image = remote::qr_image(QStringLiteral("http://192.168.1.23:7171"), 220);
    // The pixel positions below hold for 7 px cells: 29 x 7 = 203, so the last row and column are
    // 202.
    ASSERT_EQ(image.width(), 203);
    // Two light cells (14 px) around the symbol; its finder pattern starts dark at (14, 14).
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(image.pixel(i, 100), qRgb(255, 255, 255));
        EXPECT_EQ(image.pixel(100, 202 - i), qRgb(255, 255, 255));
    }
    EXPECT_EQ(image.pixel(14, 14), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(14 + 7 * 7 - 1, 14), qRgb(0, 0, 0)); // finder is 7 cells wide
    // The finder covers columns 14 to 62; column 63 must be fully light at once, which a smoothed
    // or stretched image would not give.
    EXPECT_EQ(image.pixel(14 + 7 * 7, 14), qRgb(255, 255, 255));
}

TEST(RemoteDialog, WindowPartsAndClose)
{
    const QString url = QStringLiteral("http://192.168.1.23:7171/?key=Ab3_-xYz0123456789abcd");
    QWidget window;
    window.show();
    auto *dialog = new RemoteDialog(url, &window);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));

    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Remote Control"));
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->minimumWidth(), theme::px(340));
    EXPECT_EQ(dialog->maximumWidth(), theme::px(340));
    EXPECT_EQ(dialog->width(), theme::px(340));

    // The whole address is selectable, not editable, and copies exactly.
    auto *address = dialog->findChild<QTextEdit *>(QStringLiteral("url_lbl"));
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->toPlainText(), url);
    EXPECT_TRUE(address->isReadOnly());
    EXPECT_TRUE(address->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(address->textInteractionFlags() & Qt::TextEditable);
    address->selectAll();
    address->copy();
    // The view wraps the long address, and the wrap must not turn into line breaks in the copied
    // text.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), url);
    // Tall enough for the wrapped address: nothing scrolls out of sight.
    EXPECT_GE(address->height(), int(address->document()->size().height()));
    EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("new_key_btn")), nullptr);

    auto *hint = dialog->findChild<QLabel *>(QStringLiteral("hint_lbl"));
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), QString::fromUtf8("Scan with your phone \u2014 same Wi-Fi network"));
    auto *qr = dialog->findChild<QLabel *>(QStringLiteral("qr_lbl"));
    ASSERT_NE(qr, nullptr);
    // The label keeps the full square although the picture for this address fills just 185 of 220
    // px at scale 1.0.
    EXPECT_EQ(qr->size(), QSize(theme::px(220), theme::px(220)));

    auto *close = dialog->findChild<QPushButton *>(QStringLiteral("close_btn"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), QStringLiteral("Close"));
    EXPECT_EQ(close->height(), theme::px(38)); // not the application's 44 px button minimum
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());

    // Closing has hidden the window and no more: the same object is shown again, so the dialog
    // must not delete itself on close.
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    // Done while window still exists: a destroyed child leaves its parent's list, so it is not
    // deleted a second time.
    delete dialog;
}

TEST(RemoteDialog, NewKeyAsksTheOwnerAndANewAddressReplacesTheOldOne)
{
    QWidget window;
    RemoteDialog dialog(QStringLiteral("http://10.0.0.2:7171/?key=AAAAAAAAAAAAAAAAAAAAAA"), &window,
                        /*offer_new_key=*/true);
    auto *renew = dialog.findChild<QPushButton *>(QStringLiteral("new_key_btn"));
    ASSERT_NE(renew, nullptr);
    EXPECT_EQ(renew->text(), QStringLiteral("New key"));
    QSignalSpy asked(&dialog, &RemoteDialog::new_key_requested);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClick(&dialog, Qt::Key_Return); // Enter is Close, never New key
    EXPECT_EQ(asked.count(), 0);
    EXPECT_FALSE(dialog.isVisible());
    renew->click();
    EXPECT_EQ(asked.count(), 1);

    const QString next = QStringLiteral("http://10.0.0.2:7171/?key=BBBBBBBBBBBBBBBBBBBBBB");
    // The test plays the owner here: the signal just asks, and the address changes through
    // set_url. The getter, the text and the code must change together, or a phone would scan the
    // old key.
    dialog.set_url(next);
    EXPECT_EQ(dialog.url(), next);
    EXPECT_EQ(dialog.findChild<QTextEdit *>(QStringLiteral("url_lbl"))->toPlainText(), next);
    EXPECT_EQ(decode_qr(shown_qr(dialog)), next);
}

} // namespace
