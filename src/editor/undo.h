// Undo and redo (Ctrl+Z, Ctrl+Y): each finished change of the working values
// is one step, kept for the whole run while memory lasts.
#pragma once

#include "editor/cursor.h"

namespace pv {

// The history starts from the values as they stand, taken as those saved;
// the main loop calls it before its first key.
void begin_history();

// The change a command made: whatever differs from the values as last
// recorded becomes one step. Its cursor place is at's field when that
// changed, else the first changed field in page order. The main loop calls
// it after each field edit and after each command, so that a command of its
// key table is one step without asking; call it within a command only to
// end a step there. Returns whether a step was kept. With too little memory
// the oldest steps go first; when even then there is none, the change is
// not kept and the history is empty.
bool record_change(const cursor& at);

// F5 and F10: what the save moved in the values (its stamp, a table packed)
// is no step; saved tells that the values now are those saved.
void values_saved(bool saved);

// The values before (undo) or after (redo) the step, every page drawn again,
// and image_changed as they now stand against the values saved; gives the
// cursor on the step's field, its page shown. With nothing to take back or
// put again: a beep, and the cursor stays.
cursor undo_change(const cursor& at);
cursor redo_change(const cursor& at);

}  // namespace pv
