// SPDX-License-Identifier: Apache-2.0
#include "platform/digest.h"

#include <gtest/gtest.h>

#include "platform/uuid.h"

namespace telvora {
namespace {

TEST(Sha256Test, MatchesThePublishedDigest) {
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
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
    int upperHalf = 0;
    for (int i = 0; i < 1000; ++i) {
        const double number = uniformRandom48();
        ASSERT_TRUE(number >= 0 && number < 1) << number;
        upperHalf += number >= 0.5;
    }
    EXPECT_NEAR(upperHalf, 500, 150);
}

}  // namespace
}  // namespace telvora
