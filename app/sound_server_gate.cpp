/*
 * Finds out whether a PulseAudio server answers and, if none does, holds start-up in a box until
 * one does or the user leaves. run() repeats the probe, by default reachable(), which makes a
 * short-lived client connection on a main loop of its own. The box text is put together from
 * start_command() and the PULSE_SERVER variable.
 */
#include "app/sound_server_gate.h"

#include "app/message_box_look.h"
#include "ui/theme.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

#include <pulse/context.h>
#include <pulse/mainloop.h>

namespace sound_server_gate {

bool reachable(int timeout_ms)
{
    pa_mainloop *loop = pa_mainloop_new();
    if (!loop)
        return false;
    bool ready = false;
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "Velmora");
    // Without a server name libpulse picks its default, which follows PULSE_SERVER. The flag keeps
    // the library from starting a server itself, which would turn the check into a change of the
    // system.
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        QElapsedTimer clock;
        clock.start();
        // Short polls, so a server that never answers cannot hold start-up past the limit.
        while (clock.elapsed() < timeout_ms) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            // A failed or terminated connection ends the wait at once instead of using up the time
            // limit.
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
            // The timeout is in microseconds, so one round waits 50 ms at the most. With the
            // default 3000 ms that makes about 60 quiet rounds, and the limit is overrun by
            // roughly one round.
            if (pa_mainloop_prepare(loop, 50 * 1000) < 0 || pa_mainloop_poll(loop) < 0
                || pa_mainloop_dispatch(loop) < 0)
                break;
        }
        pa_context_disconnect(context);
    }
    if (context)
        pa_context_unref(context);
    // The context works through this loop's API, so it is released before the loop is freed.
    pa_mainloop_free(loop);
    return ready;
}

bool pipewire_installed()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pipewire-pulse")).isEmpty();
}

QString start_command()
{
    // PipeWire is preferred when both are found on the PATH.
    if (pipewire_installed())
        return QStringLiteral("systemctl --user start pipewire pipewire-pulse");
    if (!QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
        return QStringLiteral("pulseaudio --start");
    return QStringLiteral("sudo apt install pulseaudio && pulseaudio --start");
}

QString unreachable_text(const QString &command, const QString &pulse_server)
{
    // Both values are filled in together, so a "%2" inside the command would stay as text. Command
    // and server value are escaped because the box shows rich text.
    QString text
        = QStringLiteral(
              "<b style='font-size:14px'>The sound server cannot be reached</b><br><br>"
              "Velmora plays through the desktop's sound server: PulseAudio, or PipeWire with its "
              "PulseAudio service. None answers on this system.<br><br>"
              "Start it in a terminal with:<br><br>"
              "<code style='background:%2; padding:6px 12px; border-radius:6px;'>%1</code>"
              "<br><br>then click <b>Retry</b>.")
              .arg(command.toHtmlEscaped(), theme::MENU_BG);
    if (!pulse_server.isEmpty())
        text += QStringLiteral("<br><br>PULSE_SERVER is set to <b>%1</b>; the server must answer "
                               "there.")
                    .arg(pulse_server.toHtmlEscaped());
    return text;
}

std::optional<int> run(const Probe &probe)
{
    // The box is made anew in each round, so the command follows what has been installed
    // meanwhile. Anything but Retry, closing the box included, ends with exit code 0.
    while (!probe()) {
        QMessageBox box;
        prepare_message_box(box, QStringLiteral("Velmora — Sound Server Not Running"),
                            QMessageBox::Warning);
        box.setText(unreachable_text(start_command(), qEnvironmentVariable("PULSE_SERVER")));
        QPushButton *retry = box.addButton(QStringLiteral("Retry"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("Exit"), QMessageBox::RejectRole);
        box.exec();
        if (box.clickedButton() != retry)
            return 0;
    }
    return std::nullopt;
}

} // namespace sound_server_gate
