#include "loader/commands/commands.h"
#include "loader/console/prompts.h"
#include "loader/console/texts.h"

// The file and flash work follows the confirmation once the flash engine
// and the image files exist.
void cmd_backup() {
    if (!confirm_command(backup_confirm_group)) return;
}

void cmd_verify() {
    if (!confirm_command(verify_confirm_group)) return;
}
