#pragma once
// The folder pane's list: every folder of every account in the order the pane shows them, each
// with its count of unread messages.
#include "db/connection.h"
#include "ipc/records.h"

#include <vector>

namespace larkpost::store {

ipc::FolderInfo read_folder_row(const db::Row& row);

// Accounts by position then id; within an account inbox, drafts, sent, trash, junk, archive, then
// the other folders; equal ranks by name without regard to ASCII case.
Result<std::vector<ipc::FolderInfo>> query_folders(db::Connection& conn);

}  // namespace larkpost::store
