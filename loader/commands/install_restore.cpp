#include "loader/commands/commands.h"
#include "loader/console/prompts.h"
#include "loader/console/texts.h"

// The file and flash work follows the confirmation once the flash engine
// and the image files exist.
void cmd_install() {
    if (!confirm_command(install_confirm_group)) return;
}

void cmd_restore() {
    if (!confirm_command(restore_confirm_group)) return;
}
