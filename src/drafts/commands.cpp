/*
 * Ties each draft and signature command name to the function that carries it out.
 */
#include "drafts/commands.h"

#include "app/commands.h"
#include "drafts/drafts.h"
#include "drafts/signatures.h"

namespace larkpost::drafts {

// The name is a template argument, fixed at compile time, and each one here equals the name of its
// handler.
void register_commands(CommandRegistry& registry) {
  registry.add<"save_draft">(save_draft);
  registry.add<"list_drafts">(list_drafts);
  registry.add<"delete_draft">(delete_draft);
  registry.add<"list_signatures">(list_signatures);
  registry.add<"save_signature">(save_signature);
  registry.add<"delete_signature">(delete_signature);
  registry.add<"signature_defaults">(signature_defaults);
  registry.add<"set_signature_defaults">(set_signature_defaults);
}

}  // namespace larkpost::drafts
