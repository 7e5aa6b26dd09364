#pragma once

// Windows-only: opening a shell item by its ID list.
#include <shtypes.h>
#include <windows.h>

namespace kx::desktop_model {

// Opens the item with the verb "open" through the shell seam; false for a null list or when the
// shell refuses. Enters the apartment-threaded COM model for the thread. The list stays the
// caller's (free it with CoTaskMemFree).
bool shell_open_id_list(PCIDLIST_ABSOLUTE id_list);

}  // namespace kx::desktop_model
