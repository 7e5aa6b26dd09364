#pragma once

// A Windows machine for the cleaner's tests, over a temporary folder: drive letters are
// folders of it ("C:\Users" is <root>/C/Users), path parts are matched ignoring ASCII case,
// and the environment, known folders, drives, recycle bins and elevation are what the test
// says. Files are real, so the walks run over the system's own listing; folders list by name.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kx/services/cleaner/platform.h"

namespace kx::cleaner::testing {

struct FakeDrive {
    char letter = 'C';
    DriveType type = DriveType::Fixed;
    std::optional<DiskSpace> space = DiskSpace{.free_to_caller = 1, .total = 2};
};

class FakePlatform : public CleanerPlatform {
public:
    explicit FakePlatform(std::filesystem::path disk_root);

    // What the machine says. Environment names are matched ignoring ASCII case.
    std::map<std::string, std::string> env;
    std::map<core::KnownFolder, std::string> known;
    std::vector<FakeDrive> drives;
    std::optional<RecycleBinQuery> recycle_bins;
    bool is_elevated = false;
    // Sizes reported instead of the real ones, by lower-cased machine path.
    std::map<std::string, std::uint64_t> sizes;
    // Short (8.3) folder names and their long forms, e.g. "C:\Users\ADMINI~1" and
    // "C:\Users\Administrator": the short form reaches the long folder.
    std::map<std::string, std::string> short_names;
    std::vector<std::string> protected_list;
    // Files whose deletion fails (lower-cased machine paths, short names expanded), as a file
    // held open would.
    std::set<std::string> refused_removals;
    // The system tools: the test's runner gets the full path under C:\Windows\System32. Without
    // one a tool run fails the test.
    std::function<std::expected<std::uint32_t, std::string>(const std::string& program,
                                                            const std::vector<std::string>& args)>
        tools;
    // Emptying the recycle bins: the shell's answer, and what the bins hold afterwards.
    bool bins_empty_succeeds = true;
    std::optional<RecycleBinQuery> recycle_bins_after_emptying;
    int bins_emptied = 0;

    // The real path behind a machine path; none outside the drives.
    [[nodiscard]] std::optional<std::filesystem::path> real_path(std::string_view machine_path) const;
    // Makes a folder, a file or a link to a folder on the machine (failing the test on error).
    void make_dir(std::string_view machine_path) const;
    void write_file(std::string_view machine_path, std::string_view bytes) const;
    void make_link(std::string_view machine_link, std::string_view machine_target) const;
    // The machine path of a real path below the disk root ('\' separated), or the real path
    // itself when it lies outside.
    [[nodiscard]] std::string machine_text(const std::filesystem::path& path) const;

    std::optional<std::vector<DirEntry>> list_dir(const std::filesystem::path& folder, ListFetch fetch) override;
    std::optional<FileMeta> metadata(const std::filesystem::path& path, Follow follow) override;
    std::string identity_key(const std::filesystem::path& path) override;
    // The host link's target as a machine path; a relative one with '\' separators.
    std::optional<std::filesystem::path> link_target(const std::filesystem::path& path) override;
    std::uint32_t logical_drives() override;
    DriveType drive_type(std::string_view root) override;
    std::optional<DiskSpace> disk_space(std::string_view root) override;
    std::optional<RecycleBinQuery> query_recycle_bins() override;
    std::optional<std::filesystem::path> env_path(std::string_view name) override;
    std::optional<std::filesystem::path> known_folder_path(core::KnownFolder folder) override;
    bool elevated() override;
    std::filesystem::path system_drive() override;
    // Deletes go to the system's real remover, on the real paths below the disk root.
    std::optional<RemovalScope> removal_scope(const std::filesystem::path& folder) override;
    Removal remove_file(const std::filesystem::path& file, const RemovalScope& scope) override;
    bool remove_empty_folder(const std::filesystem::path& folder, const RemovalScope& scope) override;
    bool empty_recycle_bins() override;
    std::expected<std::uint32_t, std::string> run_system_tool(std::string_view program,
                                                              std::span<const std::string> args) override;
    std::vector<std::filesystem::path> protected_folders() override;
    // The migration's changes go to the system's real platform too; a junction is a host link.
    std::expected<std::uint64_t, std::string> copy_file(const std::filesystem::path& from,
                                                        const std::filesystem::path& to) override;
    std::expected<void, std::string> make_directories(const std::filesystem::path& folder) override;
    std::expected<void, std::string> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to) override;
    std::expected<void, std::string> make_junction(const std::filesystem::path& link,
                                                   const std::filesystem::path& target) override;
    bool remove_link(const std::filesystem::path& path) override;

private:
    [[nodiscard]] std::string expand_short_names(std::string_view machine_path) const;
    [[nodiscard]] std::optional<std::uint64_t> size_override(const std::filesystem::path& machine_path) const;

    [[nodiscard]] std::optional<RemovalScope> real_scope(const RemovalScope& scope) const;

    std::filesystem::path disk_root_;
    std::unique_ptr<CleanerPlatform> remover_ = make_system_platform(SystemChanges::Apply);
};

// Installs a platform as the process default for one test.
class ScopedPlatform {
public:
    explicit ScopedPlatform(CleanerPlatform& platform) : previous_(set_cleaner_platform_for_testing(&platform)) {}
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;
    ~ScopedPlatform() { set_cleaner_platform_for_testing(previous_); }

private:
    CleanerPlatform* previous_;
};

}  // namespace kx::cleaner::testing
