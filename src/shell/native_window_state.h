#pragma once

class QWidget;

namespace daystack::shell {

// Keeps a window out of the taskbar and pager. Qt's Tool type does this on Windows and
// macOS, but on X11 it only sets the window type, which taskbars may still list; there
// the EWMH state is set as well. Call before every show.
void keep_out_of_taskbar(QWidget* window);

}  // namespace daystack::shell
