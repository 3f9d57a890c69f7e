#pragma once

#include <QString>
#include <QWidget>

#include <array>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The setup guide: a top-level window of six pages that walks a new user through the setup,
// with a step indicator, a page counter and Back/Next navigation. Leaving the last page with
// its button records setup as done (when asked to) and emits `finished`; closing the window
// any other way records nothing and emits nothing. GUI thread only.
class UserGuide : public QWidget
{
    Q_OBJECT

public:
    static constexpr int PAGE_COUNT = 6;

    // Builds the window and shows page 0 in it (the window itself is shown by the caller).
    // `help_url` is the address of the user documentation that the last page names and opens;
    // empty means the configured help page address.
    explicit UserGuide(bool mark_done_on_finish = false, const QString &help_url = {});

    // The position of the page shown, 0 to PAGE_COUNT - 1.
    int page() const { return _page; }

    // Shows the page at position idx (0 to PAGE_COUNT - 1; other values are ignored).
    void _show_page(int idx);
    // The click handlers of Next and Back.
    void _go_next();
    void _go_back();

    // The help page address written without its scheme, as the last page shows it:
    // "https://example.org/docs" gives "example.org/docs", a local file gives its path.
    static QString address_without_scheme(const QString &url);

signals:
    // The user left the last page with its button. Emitted before the window closes, so a
    // receiver can open the next window while this one is still open.
    void finished();

private:
    QWidget *_build_top_bar();
    QWidget *_build_indicator();
    QWidget *_build_content();
    QWidget *_build_nav_bar();
    void _style_next_button(bool last_page);

    // Page building blocks. Each makes a widget with a transparent background.
    QLabel *_h2(const QString &text) const;
    QLabel *_h1(const QString &text) const;
    QLabel *_body(const QString &text) const;
    QWidget *_card(const QString &title, const QString &body, const QString &colour) const;
    QWidget *_step(const QString &number, const QString &title, const QString &body) const;
    QWidget *_notice(const QString &text) const;
    QPushButton *_url_btn(const QString &label, const QString &address) const;
    // Appends `w` to the page, then a fixed spacing of `spacing_after` pixels.
    void _add(QWidget *w, int spacing_after = 12);

    // The six page builders, in page order; each appends its blocks through _add.
    void _page_welcome();
    void _page_vbaudio();
    void _page_sources();
    void _page_zones();
    void _page_aux();
    void _page_ready();
    void _add_page_blocks(int idx);

    using Builder = void (UserGuide::*)();
    static const std::array<Builder, PAGE_COUNT> PAGE_BUILDERS;

    bool _mark_done;
    QString _help_url;
    int _page = 0;
    std::array<QLabel *, PAGE_COUNT> _dots {};
    QLabel *_page_lbl = nullptr;
    QScrollArea *_scroll = nullptr;
    QVBoxLayout *_content_layout = nullptr;
    QPushButton *_back_btn = nullptr;
    QPushButton *_next_btn = nullptr;
};
