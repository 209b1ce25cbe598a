// SPDX-License-Identifier: Apache-2.0
#include "platform/digest.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/uuid.h"

namespace telvora {
namespace {

TEST(Sha256Test, MatchesThePublishedDigests) {
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256("abc")[0], 0xba);
}

TEST(Base64Test, EncodesAndDecodesTheRfcVectors) {
    const std::pair<const char*, const char*> vectors[] = {{"f", "Zg=="},         {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},       {"foob", "Zm9vYg=="},
                                                           {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(plain), encoded);
        EXPECT_EQ(base64Decode(encoded), plain);
    }
    EXPECT_EQ(base64Encode(""), "");
}

TEST(Base64Test, InputLongerThanOneBlockIsOneStream) {
    std::string bytes;
    while (bytes.size() < (3 << 20) + 2)
        bytes.push_back(static_cast<char>(bytes.size() * 7));
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
}

TEST(Base64Test, DecodingIgnoresForeignCharactersAndWantsWholeGroups) {
    EXPECT_EQ(base64Decode(" Zm\r\n9v-Y*mE\t= "), "fooba");
    for (const char* malformed :
         {"", "\n", "Z", "Zg", "Zg=", "Zm8", "Zg==Zg==", "=Zg=", "Z===", "====", "Zm9v=", "Zm9v===="}) {
        EXPECT_EQ(base64Decode(malformed), std::nullopt) << malformed;
    }
}

TEST(RsaTest, ASignatureFitsItsMessageAndItsKeyOnly) {
    const RsaPrivateKey key = RsaPrivateKey::generate(2048).value();
    const RsaPublicKey publicKey = RsaPublicKey::fromDer(key.publicKeyToDer()).value();
    const std::string signature = key.signSha1("message");
    EXPECT_TRUE(publicKey.verifySha1("message", signature));
    EXPECT_FALSE(publicKey.verifySha1("messagf", signature));
    EXPECT_FALSE(publicKey.verifySha1("message", ""));
    EXPECT_FALSE(publicKey.verifySha1("message", signature.substr(1)));

    const RsaPrivateKey other = RsaPrivateKey::generate(2048).value();
    EXPECT_FALSE(RsaPublicKey::fromDer(other.publicKeyToDer())->verifySha1("message", signature));

    const RsaPrivateKey restored = RsaPrivateKey::fromPem(key.toPem()).value();
    EXPECT_EQ(restored.signSha1("message"), signature);
}

TEST(RsaTest, APublicKeyIsReadInBothFormsAndNothingElseIs) {
    const RsaPrivateKey key = RsaPrivateKey::generate(2048).value();
    const std::string info = key.publicKeyToDer();
    // The RSAPublicKey of a 2048-bit key is the last 270 bytes of its SubjectPublicKeyInfo.
    const std::string bare = info.substr(info.size() - 270);
    EXPECT_TRUE(RsaPublicKey::fromDer(bare)->verifySha1("m", key.signSha1("m")));

    for (const std::string& malformed :
         {std::string(), std::string("x"), info + "x", bare + "x", info.substr(0, info.size() - 1)}) {
        EXPECT_FALSE(RsaPublicKey::fromDer(malformed));
    }
    EXPECT_FALSE(RsaPrivateKey::generate(1024));
    EXPECT_FALSE(RsaPrivateKey::fromPem("-----BEGIN PRIVATE KEY-----\n"));
}

TEST(RandomTest, UuidsAreVersion4InUpperCase) {
    const std::string text = randomUuidString();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << text;
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(randomUuidString(), text);
    EXPECT_NE(randomUuidBytes(), randomUuidBytes());
}

TEST(RandomTest, NumbersSpreadOverTheUnitInterval) {
    int upperHalf = 0;
    for (int i = 0; i < 1000; ++i) {
        const double number = uniformRandom48();
        ASSERT_GE(number, 0);
        ASSERT_LT(number, 1);
        upperHalf += number >= 0.5;
    }
    EXPECT_GT(upperHalf, 350);
    EXPECT_LT(upperHalf, 650);
}

}  // namespace
}  // namespace telvora
