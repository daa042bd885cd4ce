// The four commands of the menu. Each returns to the menu's key loop once the
// user has declined it or acknowledged its result.
#pragma once

void cmd_backup();
void cmd_verify();
void cmd_install();
void cmd_restore();
