#pragma once

#include <QPushButton>

class MicChannel;

// The AUX row's compact "Duck" toggle: checked means the input's sound dips the music of the
// zones it is routed to (MicChannel::duck). It lights up while the dip acts; its tooltip names
// the depth, and a right-click menu changes it (-6 to -30 dB in 3 dB steps).
//
// GUI thread only. The channel is not owned and must outlive the button.
class DuckButton : public QPushButton
{
    Q_OBJECT

public:
    explicit DuckButton(MicChannel &channel, QWidget *parent = nullptr);

    // Follows the channel's ducking state (lit while it acts); restyles only on a change. Called
    // with every AUX level, so it keeps pace with the meters.
    void refresh();
    // Sets the channel's depth (clamped to its range) and the tooltip.
    void set_depth(float db);
    bool lit() const { return _lit; }

    static QString tooltip_for(float db);
    static constexpr int DEPTH_STEP_DB = 3;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void restyle();

    MicChannel &_channel;
    bool _lit = false;
};
