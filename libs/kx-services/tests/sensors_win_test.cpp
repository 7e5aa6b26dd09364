// The PawnIO library road under Wine, with the fake PawnIOLib.dll (built beside this program over
// the emulated machine) placed where the reader looks, and the report files.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/services/monitor/sensor_packet.h"
#include "kx/services/sensors/pawnio.h"
#include "kx/services/sensors/sensor_report.h"
#include "kx/testing/links.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "pawnio_emulator.h"

#include <windows.h>

namespace kx::sensors {
namespace {

namespace fs = std::filesystem;

const fs::path kPawnioFolder = L"C:\\Program Files\\PawnIO";

fs::path program_folder() {
    return core::current_exe_path().parent_path();
}

// The fake library as PawnIOLib.dll in `folder` for the scope; the file goes when the scope
// ends, and the folder too when the scope made it.
class PlacedLibrary {
public:
    explicit PlacedLibrary(const fs::path& folder) : target_(folder / L"PawnIOLib.dll") {
        std::error_code ec;
        made_folder_ = fs::create_directories(folder, ec);
        ok_ = fs::copy_file(program_folder() / "pawnio_fake.dll", target_, fs::copy_options::overwrite_existing, ec);
    }
    PlacedLibrary(const PlacedLibrary&) = delete;
    PlacedLibrary& operator=(const PlacedLibrary&) = delete;
    ~PlacedLibrary() {
        std::error_code ec;
        fs::remove(target_, ec);
        if (made_folder_) {
            fs::remove(target_.parent_path(), ec);
        }
    }
    [[nodiscard]] bool ok() const { return ok_; }

private:
    fs::path target_;
    bool made_folder_ = false;
    bool ok_ = false;
};

std::optional<PawnioReading> probe_with_stand_ins() {
    std::optional<PawnioReader> reader = open_pawnio_reader(testing::stand_in_modules());
    if (!reader) {
        return std::nullopt;
    }
    const PawnioReading reading = pawnio_read(*reader);
    close_pawnio_reader(*reader);
    return reading;
}

std::string line(const std::string& text, int number) {
    std::size_t start = 0;
    for (int i = 1; i < number; ++i) {
        start = text.find('\n', start) + 1;
    }
    return text.substr(start, text.find('\n', start) - start);
}

TEST(PawnioWinTest, OnlyTheLibraryInPawniosFolderIsLoaded) {
    std::error_code ec;
    ASSERT_FALSE(fs::exists(kPawnioFolder / L"PawnIOLib.dll", ec)) << "a PawnIO library is installed";
    {
        // The test program's folder may be written by anyone here.
        const PlacedLibrary beside(program_folder());
        ASSERT_TRUE(beside.ok());
        EXPECT_EQ(open_pawnio_reader(testing::stand_in_modules()), std::nullopt);
        EXPECT_EQ(find_pawnio_library(), std::nullopt);
        for (const fs::path& path : pawnio_library_paths()) {
            EXPECT_NE(path.parent_path(), program_folder());
        }
    }
    const PlacedLibrary installed(kPawnioFolder);
    ASSERT_TRUE(installed.ok());
    std::optional<PawnioReader> reader = open_pawnio_reader(testing::stand_in_modules());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->chip, SuperIoKind::Ite);
    const PawnioReading reading = pawnio_read(*reader);
    // The emulated machine shows 50 °C on both vendors' registers.
    if (reader->vendor != CpuVendor::Other) {
        EXPECT_EQ(reading.temperature, std::optional<double>(50));
    }
    EXPECT_EQ(reading.fan, std::optional<double>(625));
    EXPECT_FALSE(reading.nofan);
    EXPECT_TRUE(reading.ok);
    close_pawnio_reader(*reader);
    // The program's own modules are empty in this build: the library loads, no module does.
    if (embedded_pawnio_modules().superio.empty()) {
        EXPECT_EQ(open_pawnio_reader(), std::nullopt);
    }
}

TEST(PawnioWinTest, TheReportNamesTheLibraryAndTheDirectReading) {
    const kx::testing::UiLanguageScope english(true);
    const PlacedLibrary installed(kPawnioFolder);
    ASSERT_TRUE(installed.ok());
    const std::string text = sensor_diagnostics_text({.probe = probe_with_stand_ins});
    const std::string pawnio = line(text, 3);
    // Wine's service manager knows no PawnIO service.
    const std::string expected_start =
        "PawnIO Driver: Not installed or unavailable | DLL: Found (C:\\Program "
        "Files\\PawnIO\\PawnIOLib.dll) | Direct Probe: Init OK (temp=";
    EXPECT_EQ(pawnio.substr(0, expected_start.size()), expected_start) << text;
    EXPECT_NE(pawnio.find("fan=625 RPM, nofan=false)"), std::string::npos) << pawnio;
    EXPECT_EQ(line(text, 1).substr(0, 5), "CPU: ");
}

TEST(PawnioWinTest, AFileLinkAtTheTemporaryReportIsReplaced) {
    const kx::testing::TempDir dir("sensors-win");
    const fs::path temp = dir / "tmp";
    const fs::path data = dir / "data";
    fs::create_directories(temp);
    fs::create_directories(data);
    const fs::path victim = dir / "victim.txt";
    kx::testing::write_text(victim, "keep me");
    ASSERT_TRUE(kx::testing::make_file_link(temp / "quorrel-sensors.txt", victim));
    const kx::testing::ScopedEnv tmp("TMP", core::path_to_utf8(temp) + "\\");
    write_sensor_diagnostics(data);
    const std::string written = core::read_file(temp / "quorrel-sensors.txt").value_or("");
    EXPECT_EQ(written.substr(0, 5), "CPU: ");
    EXPECT_EQ(core::read_file(data / "sensors.txt").value_or(""), written);
    EXPECT_EQ(core::read_file(victim).value_or(""), "keep me");
}

}  // namespace
}  // namespace kx::sensors
