// The remote dialog: its QR code decodes (zbarimg) to exactly the address, at the sizes the
// cell arithmetic gives; the window's parts and behaviour.
#include "remote/qr_image.h"
#include "remote/remote_dialog.h"
#include "ui/theme.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QString decode_qr(const QImage &image)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qr.png"));
    if (!image.save(path))
        return QStringLiteral("<not saved>");
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    if (!zbar.waitForFinished(20000))
        return QStringLiteral("<zbarimg did not finish>");
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

QImage shown_qr(const RemoteDialog &dialog)
{
    auto *label = dialog.findChild<QLabel *>(QStringLiteral("qr_lbl"));
    return label ? label->pixmap().toImage() : QImage();
}

struct ScaleGuard
{
    explicit ScaleGuard(double scale) { theme::detail::set_scale(scale); }
    ~ScaleGuard() { theme::detail::set_scale(1.0); }
};

TEST(RemoteDialog, QrCodeDecodesToExactlyTheUrlAtEveryScale)
{
    ASSERT_TRUE(remote::qr_encoder_available());
    struct Case
    {
        double scale;
        const char *url;
        int image_size;
    };
    // 24 characters: version 2 at level M, 25 modules + 2 x 2 quiet = 29 cells.
    const Case cases[] = {
        {1.0, "http://192.168.1.23:7171", 203}, // 220 / 29 = 7 px cells
        {0.82, "http://192.168.1.23:7171", 174}, // px(220) = 180: 6 px cells
        {1.0, "http://127.0.0.1:7171", 203},
        {1.6, "http://10.200.100.250:7171", 348}, // px(220) = 352: 12 px cells
    };
    for (const Case &c : cases) {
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
    ASSERT_EQ(image.width(), 203);
    // Two light cells (14 px) around the symbol; its finder pattern starts dark at (14, 14).
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(image.pixel(i, 100), qRgb(255, 255, 255));
        EXPECT_EQ(image.pixel(100, 202 - i), qRgb(255, 255, 255));
    }
    EXPECT_EQ(image.pixel(14, 14), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(14 + 7 * 7 - 1, 14), qRgb(0, 0, 0)); // finder is 7 cells wide
    EXPECT_EQ(image.pixel(14 + 7 * 7, 14), qRgb(255, 255, 255));
}

TEST(RemoteDialog, WindowPartsAndClose)
{
    const QString url = QStringLiteral("http://192.168.1.23:7171");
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

    auto *address = dialog->findChild<QLabel *>(QStringLiteral("url_lbl"));
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->text(), url);
    EXPECT_TRUE(address->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(address->textInteractionFlags() & Qt::TextEditable);

    auto *hint = dialog->findChild<QLabel *>(QStringLiteral("hint_lbl"));
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), QString::fromUtf8("Scan with your phone \u2014 same Wi-Fi network"));
    auto *qr = dialog->findChild<QLabel *>(QStringLiteral("qr_lbl"));
    ASSERT_NE(qr, nullptr);
    EXPECT_EQ(qr->size(), QSize(theme::px(220), theme::px(220)));

    auto *close = dialog->findChild<QPushButton *>(QStringLiteral("close_btn"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), QStringLiteral("Close"));
    EXPECT_EQ(close->height(), theme::px(38)); // not the application's 44 px button minimum
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());

    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    delete dialog;
}

} // namespace
