/*
 * Builds the non-modal window that shows the remote's address as a QR code and as selectable text.
 * The constructor lays out the widgets and then calls _show_address and _draw_qr; set_url runs the
 * same pair, so text and code both follow _url. The dialog makes no keys itself: its button emits
 * new_key_requested, and whoever handles that passes the new address back through set_url.
 */
#include "remote/remote_dialog.h"

#include "remote/qr_image.h"
#include "ui/theme.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

using theme::px;

namespace {

QString button_style()
{
    // The three-string arg fills %1 to %3 in one pass; each later arg takes the lowest number
    // left, so the last one fills both uses of %6.
    return QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid "
                          "%3; border-radius: %4px; font-size: %5px; font-weight: "
                          "700; min-height: 0px; }"
                          "QPushButton:hover { background: %6; border-color: %6; }")
        .arg(theme::CARD2, theme::WHITE, theme::BORDER2)
        .arg(px(10))
        .arg(px(13))
        .arg(theme::PURPLE);
}

QPushButton *dialog_button(const QString &text, const char *name, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setFixedHeight(px(38));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(button_style());
    return b;
}

} // namespace

RemoteDialog::RemoteDialog(const QString &url, QWidget *parent, bool offer_new_key)
    : QDialog(parent), _url(url)
{
    setWindowTitle(QStringLiteral("Remote Control"));
    setModal(false);
    // _show_address computes the text width from this width and the side margins below, so the
    // three must change together.
    setFixedWidth(px(340));
    // No selector, so the colours reach every child as well.
    setStyleSheet(QStringLiteral("background: %1; color: %2;").arg(theme::BG, theme::WHITE));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(px(28), px(28), px(28), px(28));
    layout->setSpacing(px(14));

    auto *title = new QLabel(QStringLiteral("Remote Control"), this);
    title->setObjectName(QStringLiteral("title_lbl"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(
        QStringLiteral("color: %1; font-size: %2px; font-weight: 800; background: transparent;")
            .arg(theme::WHITE)
            .arg(px(18)));
    layout->addWidget(title);

    auto *hint = new QLabel(QStringLiteral("Scan with your phone \u2014 same Wi-Fi network"), this);
    hint->setObjectName(QStringLiteral("hint_lbl"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; background: transparent;")
                            .arg(theme::GREY_DIM)
                            .arg(px(12)));
    layout->addWidget(hint);

    _qr_lbl = new QLabel(this);
    _qr_lbl->setObjectName(QStringLiteral("qr_lbl"));
    // The size is fixed before _draw_qr runs, which asks for an image as wide as this label.
    _qr_lbl->setFixedSize(px(220), px(220));
    _qr_lbl->setAlignment(Qt::AlignCenter);
    layout->addWidget(_qr_lbl, 0, Qt::AlignHCenter);

    // A key makes the address too long for one line: it wraps anywhere, and selecting and
    // copying it gives exactly the address.
    _address = new QTextEdit(this);
    _address->setObjectName(QStringLiteral("url_lbl"));
    _address->setReadOnly(true);
    _address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _address->setFocusPolicy(Qt::ClickFocus); // no text cursor in it when the dialog opens
    _address->setFrameShape(QFrame::NoFrame);
    _address->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without scroll bars, text beyond the widget's height would be hidden, so _show_address fits
    // the height to each address.
    _address->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _address->setStyleSheet(
        QStringLiteral("color: %1; font-size: %2px; font-weight: 600; background: "
                       "transparent; border: none;")
            .arg(theme::BLUE)
            .arg(px(13)));
    QTextOption option(Qt::AlignCenter);
    option.setWrapMode(QTextOption::WrapAnywhere);
    // Set on the document rather than on the text, so addresses set later wrap the same way.
    _address->document()->setDefaultTextOption(option);
    _address->document()->setDocumentMargin(0);
    layout->addWidget(_address);

    if (offer_new_key) {
        auto *renew = dialog_button(QStringLiteral("New key"), "new_key_btn", this);
        renew->setToolTip(QStringLiteral("Phones that use the current address are shut out and "
                                         "must scan the new code."));
        renew->setAutoDefault(false); // Enter must never shut the phones out
        connect(renew, &QPushButton::clicked, this, &RemoteDialog::new_key_requested);
        layout->addWidget(renew);
    }

    auto *close = dialog_button(QStringLiteral("Close"), "close_btn", this);
    close->setDefault(true);
    // Closing hides the dialog without deleting it, as WA_DeleteOnClose is not set here; the
    // object stays until its owner deletes it.
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    layout->addWidget(close);
    close->setFocus();

    // Both calls use the widgets made above, so they come last.
    _show_address();
    _draw_qr();
}

void RemoteDialog::set_url(const QString &url)
{
    _url = url;
    _show_address();
    _draw_qr();
}

void RemoteDialog::_show_address()
{
    // The order matters: text, then font, then wrap width, and only then can the document report
    // its height. If px left its numbers unchanged, the width would be 340 - 2 * 28 = 284.
    _address->setPlainText(_url);
    _address->ensurePolished(); // the style sheet's font decides the height
    // As tall as the wrapped address at the dialog's fixed inner width.
    _address->document()->setTextWidth(px(340) - 2 * px(28));
    // The layout height can be fractional, so it is rounded up before the two spare pixels are
    // added: 33.2 gives 34 + 2 = 36.
    _address->setFixedHeight(int(std::ceil(_address->document()->size().height())) + 2);
}

void RemoteDialog::_draw_qr()
{
    if (!remote::qr_encoder_available()) {
        // Without the encoder the address label still tells the user where to go.
        _qr_lbl->setText(QStringLiteral("apt install libqrcodegencpp-dev"));
        _qr_lbl->setToolTip(QStringLiteral("The QR code needs the qrcodegen library; install it "
                                           "and rebuild Velmora."));
        _qr_lbl->setStyleSheet(
            QStringLiteral("color: %1; font-size: %2px; background: transparent;")
                .arg(theme::GREY)
                .arg(px(12)));
        return;
    }
    QImage image = remote::qr_image(_url, _qr_lbl->width());
    // Clearing on a null image keeps the code of an earlier address from staying beside the new
    // text.
    if (image.isNull())
        _qr_lbl->clear();
    else
        _qr_lbl->setPixmap(QPixmap::fromImage(image));
}
