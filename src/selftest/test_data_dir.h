#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kx::selftest {

// Creates "kx-tessel-st-{tag}-{id}" in the temporary folder under a name that did not exist
// before ({id}: the first 8 characters of a fresh UUID, drawn again while taken), points
// `KX_DATA_DIR` and the diagnostic log ("selftest-diag.log" in it) at it and resets the data
// folder cache. A folder that cannot be created is ignored (the cases needing files fail on
// their own); `KX_DATA_DIR` that cannot be set is a fatal stop.
std::filesystem::path make_test_data_dir(std::string_view tag);

// Undoes `make_test_data_dir` for `folder`: the log's override is cleared, `KX_DATA_DIR` gets
// back the value it had before (or is removed when it had none; a failure is a fatal stop),
// the data folder cache is reset and the folder deleted with its contents (errors ignored).
// Only a folder `make_test_data_dir` made is deleted; any other path changes nothing.
void remove_test_data_dir(const std::filesystem::path& folder);

// After a fatal stop: deletes every folder still made and clears the log's override.
void discard_test_data_dirs();

// After a suite that threw: undoes `make_test_data_dir` for every folder still made, newest
// first, so that the next suite starts from the data folder the run had.
void remove_remaining_test_data_dirs();

// Replaces the source of folder ids; an empty function restores fresh UUIDs.
void set_folder_ids_for_testing(std::function<std::string()> next_id);
// Replaces the environment writer (nullopt removes the variable; false: refused); an empty
// function restores the process environment.
using EnvWriter = std::function<bool(std::string_view name, const std::optional<std::string>& value)>;
void set_env_writer_for_testing(EnvWriter writer);

}  // namespace kx::selftest
