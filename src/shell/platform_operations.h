#pragma once

#include <QString>
#include <memory>

#include "commands/command_registry.h"

namespace daystack::shell {

class Shell;

// The platform operations of the page in the window labelled `caller`. Window
// operations take an optional `label` and act on the caller's own window without it.
std::unique_ptr<commands::CommandRegistry> make_platform_operations(Shell& shell, const QString& caller);

}  // namespace daystack::shell
