// The four commands of the menu. Each returns to the menu's key loop once the
// user has declined it or acknowledged its result.
#pragma once

void cmd_backup();
void cmd_verify();
void cmd_install();
void cmd_restore();

// The flow Install and Restore share, after confirmation and "Please Wait...";
// returns only after a failure the user has acknowledged.
void load_and_write(const char* name);
