#pragma once

namespace larkpost {

// Writes or removes the start-at-login entry; a refusal is reported on standard error, never fatal.
void apply_start_at_login(bool enabled);

}  // namespace larkpost
