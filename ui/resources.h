#pragma once

#include <QPixmap>
#include <QString>

// The program's packaged files. The resource folder is the program's data folder (the
// executable's folder in a build tree, PREFIX/share/velmora when installed); it holds the
// sub-folder "Logos" (Icon.png, horizontal_transparente.PNG).
// GUI thread for _logo_pixmap (QPixmap); _resource may run on any thread.
namespace resources {

namespace detail {
// Test seam: replaces the resource folder; an empty text restores the data folder.
void set_resource_dir(const QString &dir);
} // namespace detail

// The resource folder (absolute).
QString resource_dir();

// Absolute path of `relative` under the resource folder ("Logos/Icon.png", say). The file may
// not exist; callers check.
QString _resource(const QString &relative);

// The image "Logos/<file_name>", scaled smoothly with its aspect kept: to `width` when `height`
// is -1, else to fit inside width × height. A null pixmap when the file cannot be loaded.
QPixmap _logo_pixmap(const QString &file_name, int width, int height = -1);

inline constexpr char ICON_FILE[] = "Icon.png";
inline constexpr char LOGO_FILE[] = "horizontal_transparente.PNG";

} // namespace resources
