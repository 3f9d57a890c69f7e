#pragma once

#include <QObject>
#include <QPixmap>

class QComboBox;
class QLabel;
class QWidget;
class SceneBadge;
class StatusIndicator;

// Keeps the main window's header readable on a narrow window. While the header is narrower than
// its full layout needs, it switches to a compact form: the "CAPTURE:" caption is hidden (the
// selector carries it as a tooltip), the status indicator shows only its dot, and the logo is
// smaller and the capture selector takes the room that is left. When the header is wide enough
// again the full form returns unchanged. Lives on the header as its child; GUI thread.
class HeaderFit : public QObject
{
    Q_OBJECT

public:
    struct Parts
    {
        QWidget *header = nullptr;
        QLabel *logo = nullptr;
        // Both null for the text logo.
        QPixmap logo_full;
        QPixmap logo_compact;
        QLabel *capture = nullptr;
        QComboBox *combo = nullptr;
        int combo_full = 0;
        // The narrowest the compact selector may get; it grows into any room left, up to full.
        int combo_compact = 0;
        StatusIndicator *status = nullptr;
        // The scenes line under the status (optional): its icon alone in the compact form.
        SceneBadge *scenes = nullptr;
    };

    explicit HeaderFit(const Parts &parts);

    bool compact() const { return _compact; }
    // Chooses the form for the header's current width.
    void fit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply(bool compact);

    Parts _parts;
    bool _compact = false;
    // The width the full form needs, measured while it was shown.
    int _full_width = 0;
};
