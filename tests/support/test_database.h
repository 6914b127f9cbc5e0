#pragma once
// Integration tests only: a ClickHouse database of the test's own, made from the
// shipped schema, so that its rows and roll-ups never meet another test's.

#include <fstream>
#include <sstream>
#include <string>

#include "ssp/clickConnect/test_query.h"

namespace testsupport {

/// Creates `db` with every table of `schema_path` (which names the database "Orvane").
/// Returns the first failing statement, or empty text.
inline std::string CreateTestDatabase(const std::string& db, const std::string& schema_path) {
    std::ifstream in(schema_path);
    std::stringstream schema;
    schema << in.rdbuf();
    std::string text = schema.str();
    for (auto at = text.find("Orvane"); at != std::string::npos; at = text.find("Orvane", at)) {
        text.replace(at, 6, db);
    }
    std::stringstream statements(text);
    for (std::string s; std::getline(statements, s, ';');) {
        if (auto at = s.find("CREATE"); at != std::string::npos) {
            if (clickConnect::testing::QueryTsv(s.substr(at)).rfind("ERROR", 0) == 0) {
                return s;
            }
        }
    }
    return {};
}

}  // namespace testsupport
