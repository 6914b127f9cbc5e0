#pragma once
// Reading the operator's accounts file.

#include <memory>
#include <string>
#include <string_view>

#include "ssp/accounts/accounts.h"

namespace accounts {

struct LoadResult {
    std::shared_ptr<const Accounts> accounts;  // null when the text was refused
    std::string error;  // why, naming the member: "accounts[1].seller_type: ..."
};

/// Reads and checks the whole file. Members not known are refused (a typo must
/// not pass silently), as are duplicate seller ids, publisher ids, key digests or
/// DSP ids, a DSP id an account names that the file has no entry for, and a key
/// digest that is not 64 hexadecimal digits.
LoadResult LoadAccounts(std::string_view text);

/// LoadAccounts on the file at `path`; the error names the file.
LoadResult LoadAccountsFile(const std::string& path);

}  // namespace accounts
