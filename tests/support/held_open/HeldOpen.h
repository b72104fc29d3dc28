#pragma once

// What the preloaded library holds: the end of the name of a file that is opened but never comes back.
inline constexpr char heldOpenName[] = "held-open.json";
