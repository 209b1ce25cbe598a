// SPDX-License-Identifier: Apache-2.0
//
// Properties of the device, digests and signatures, random values, the locale, and directories.
#include <gmock/gmock.h>

#include <algorithm>

#include "platform/device_properties.h"
#include "platform/digest.h"
#include "platform/directories.h"
#include "platform/locale.h"
#include "platform/private_key.h"
#include "platform/uuid.h"
#include "tests/support/environment_variable.h"
#include "tests/support/log_capture.h"
#include "tests/support/temporary_directory.h"

namespace telvora {
namespace {

using namespace std::string_literals;
using testing::AllOf;
using testing::ElementsAre;
using testing::EndsWith;
using testing::StartsWith;

using Files = std::vector<std::pair<std::string, std::string>>;

// The properties of a device with these files.
Dictionary propertiesOf(const Files& files) {
    const test::TemporaryDirectory root;
    for (const auto& [file, content] : files)
        root.write(file, content);
    return DeviceProperties(root.path() / "etc/telvora", root.path()).all();
}

TEST(DevicePropertiesTest, AnswersFromFilesOfTheDeviceAndItsAdministrator) {
    const std::string dmi = "sys/class/dmi/id/", tree = "proc/device-tree/",
                      given = "etc/telvora/device.plist";
    const std::tuple<const char*, Files, Dictionary> cases[] = {
        {"version",
         {{"etc/os-release", "# x\nNAME='x'\nVERSION_ID=\"12\"\nx\n"}},
         {{"ProductVersion", "12"}}},
        {"quoted", {{"etc/os-release", "VERSION=\"1 (a\\\"b)\""}}, {{"BuildVersion", "1 (a\"b)"}}},
        {"build", {{"usr/lib/os-release", "BUILD_ID=2025.1\nVERSION=no\n"}}, {{"BuildVersion", "2025.1"}}},
        {"product", {{dmi + "product_name", "  Workhorse 9 \n"}}, {{"ProductType", "Workhorse 9"}}},
        {"placeholder", {{dmi + "board_name", "To Be Filled By O.E.M.\n"}}, {}},
        {"serial number of the board",
         {{dmi + "product_serial", "Default string\n"}, {dmi + "board_serial", "S-77\n"}},
         {{"SerialNumber", "S-77"}}},
        {"two host names",
         {{"proc/sys/kernel/hostname", "desk\n"}, {"etc/hostname", "other\n"}},
         {{"DeviceName", "desk"}}},
        {"model in the device tree", {{tree + "model", "Board 4\0"s}}, {{"HWModelStr", "Board 4"}}},
        {"type in the device tree",
         {{tree + "compatible", "me,b-4\0me,soc\0"s}},
         {{"ProductType", "me,b-4"}}},
        {"serial number in the device tree", {{tree + "serial-number", "c0\0"s}}, {{"SerialNumber", "c0"}}},
        {"the administrator's word",
         {{"etc/hostname", "plain"},
          {given,
           "<dict><key>DeviceName</key><string>given</string><key>ReleaseType</key><string>Internal</string>"
           "<key>BuildVersion</key><integer>7</integer><key>Country</key><string>CH</string>"
           "<key>CountryCode</key><string>CHE</string></dict>"}},
         {{"DeviceName", "given"}, {"ReleaseType", "Internal"}, {"Country", "CH"}, {"CountryCode", "CHE"}}},
        {"malformed", {{"etc/hostname", "plain"}, {given, "rubbish"}}, {{"DeviceName", "plain"}}},
        {"no machine ID", {{"etc/machine-id", ""}}, {}},
        {"no machine ID yet", {{"etc/machine-id", "uninitialized\n"}}, {}},
        {"a machine ID in capitals", {{"etc/machine-id", "0123456789ABCDEF0123456789ABCDEF\n"}}, {}},
        {"a short machine ID", {{"etc/machine-id", "0123"}}, {}}};
    const test::LogCapture log;
    for (const auto& [what, files, properties] : cases)
        EXPECT_EQ(propertiesOf(files), properties) << what;
    const auto line = [](const char* end) {
        return AllOf(StartsWith("<4>DeviceProperties(readDeviceFile): "), EndsWith(end));
    };
    EXPECT_THAT(log.lines(), ElementsAre(line("/device.plist: BuildVersion must be a string"),
                                         line("/device.plist: Country is unknown"),
                                         line("/device.plist: CountryCode must have two letters"),
                                         line("/device.plist counts as absent: not a property list")));
}

TEST(DevicePropertiesTest, TheDeviceIDIsDerivedFromTheMachineIDAndHidesIt) {
    const auto deviceID = [] {
        return *propertiesOf({{"etc/machine-id", "0123456789abcdef0123456789abcdef\n"}})
                    .string("UniqueDeviceID");
    };
    EXPECT_EQ(deviceID().size(), 40u);
    EXPECT_EQ(deviceID().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(deviceID().find("01234567"), std::string::npos);
    EXPECT_EQ(deviceID(), deviceID());
}

TEST(RsaTest, ASignatureFitsItsMessageAndItsKeyOnly) {
    const RsaPrivateKey key = RsaPrivateKey::generate(2048).value();
    const std::string info = key.publicKeyToDer(), signature = key.signSha1("message");
    // The RSAPublicKey of a 2048-bit key is the last 270 bytes of its SubjectPublicKeyInfo.
    const std::string bare = info.substr(info.size() - 270);
    for (const std::string& der : {info, bare}) {
        const RsaPublicKey publicKey = RsaPublicKey::fromDer(der).value();
        EXPECT_TRUE(publicKey.verifySha1("message", signature));
        EXPECT_FALSE(publicKey.verifySha1("messagf", signature));
        EXPECT_FALSE(publicKey.verifySha1("message", ""));
        EXPECT_FALSE(publicKey.verifySha1("message", signature.substr(1)));
    }
    const std::string other = RsaPrivateKey::generate(2048)->publicKeyToDer();
    EXPECT_FALSE(RsaPublicKey::fromDer(other)->verifySha1("message", signature));
    EXPECT_EQ(RsaPrivateKey::fromPem(key.toPem())->signSha1("message"), signature);

    for (const std::string& malformed :
         {std::string(), std::string("x"), info + "x", bare + "x", info.substr(0, info.size() - 1)})
        EXPECT_FALSE(RsaPublicKey::fromDer(malformed));
    EXPECT_FALSE(RsaPrivateKey::generate(1024));
    // A modulus of 512 bits and the exponent 65537, as PKCS#1.
    const std::string shortKey =
        std::string("\x30\x48\x02\x41\0", 5) + std::string(64, '\xff') + std::string("\x02\x03\x01\0\x01", 5);
    const auto refused = RsaPublicKey::fromDer(shortKey);
    EXPECT_TRUE(!refused && refused.error().isTooShort);
    EXPECT_EQ(refused.error().reason, "an RSA key of 512 bits; it must have 2048 at least");
    EXPECT_FALSE(RsaPrivateKey::fromPem("-----BEGIN PRIVATE KEY-----\n"));
}

TEST(RandomTest, UuidsAreVersion4InUpperCaseAndNumbersSpreadOverTheUnitInterval) {
    const std::string text = randomUuidString();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << text;
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(randomUuidString(), text);
    std::vector<double> draws(1000);
    std::generate(draws.begin(), draws.end(), uniformRandom48);
    const auto [least, most] = std::minmax_element(draws.begin(), draws.end());
    EXPECT_TRUE(*least >= 0 && *least < 0.1 && *most > 0.9 && *most < 1) << *least << " to " << *most;
}

using test::EnvironmentVariable;

TEST(LocaleTest, TheCountryIsTheFirstThatIsNamed) {
    const std::tuple<const char*, const char*, const char*, std::optional<std::string>> cases[] = {
        {"de_CH.UTF-8", "fr_FR", "LANG=en_US", "CH"},
        {nullptr, "fr_FR@euro", "LANG=en_US", "FR"},
        {"", "", "# x\nLC_TIME=de_DE\nLANG=\"en_us.UTF-8\"\n", "US"},
        {"C", "POSIX", "LANG=pt_BR", "BR"},
        {"C.UTF-8", nullptr, "LANG=eo", std::nullopt},
        {"es_419", "en_", "", std::nullopt},
        {"x_1A", "x_ABC", "", std::nullopt}};
    const test::TemporaryDirectory directory;
    EXPECT_EQ(currentCountryCode(directory.path() / "none"), std::nullopt);
    for (const auto& [whole, messages, file, country] : cases) {
        const EnvironmentVariable all("LC_ALL", whole), language("LANG", messages);
        EXPECT_EQ(currentCountryCode(directory.write("locale.conf", file)), country) << file;
    }
}

TEST(LocaleTest, TheTimeZoneIsEastPositiveAndFollowsItsVariable) {
    for (const auto& [zone, offset] : {std::pair{"EAST-05:30", 19800L}, {"WEST+03:00", -10800L}}) {
        const EnvironmentVariable variable("TZ", zone);
        EXPECT_EQ(timeZoneOffsetSeconds(), offset) << zone;
    }
}

TEST(DirectoriesTest, TheFirstOfAListCountsAndEmptyIsAbsent) {
    const EnvironmentVariable runtime("RUNTIME_DIRECTORY", "/run/one:/run/two"), state("STATE_DIRECTORY", ""),
        configuration("CONFIGURATION_DIRECTORY", nullptr);
    const Directories directories = Directories::fromEnvironment();
    EXPECT_EQ((std::vector{directories.runtime, directories.state, directories.configuration}),
              (std::vector<std::filesystem::path>{"/run/one", "/var/lib/telvora", "/etc/telvora"}));
}

}  // namespace
}  // namespace telvora
