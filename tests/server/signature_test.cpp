// The vendor's signature: the strict DER reading, and the ECDSA check with
// the platform's cryptography (OpenSSL natively, CNG under Wine): the same
// table runs on both, so the two agree on every case.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "signature/der.h"
#include "signature/verifier.h"
#include "signature_vectors.h"

namespace {

using vectors::FromHex;

// Used as n, the bound that both numbers must stay below; kOrderMinus1 is the largest value
// accepted.
const std::string kOrder = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
const std::string kOrderMinus1 = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550";
// 32 bytes with the high bit clear, so DER needs no leading zero byte for them.
const std::string k32Ones = "0101010101010101010101010101010101010101010101010101010101010101";

// Pads a hex number to 64 digits (32 bytes): Pad("80") gives 62 zeros followed by "80"; it expects
// at most 64 digits.
std::string Pad(const std::string& hex) { return std::string(64 - hex.size(), '0') + hex; }

struct DerCase {
  const char* name;
  std::string der;             // hex
  std::optional<std::string> rs;  // hex of r and s, 32 bytes each, when accepted
};

void PrintTo(const DerCase& c, std::ostream* out) { *out << c.name; }

const std::string kGood = vectors::kSignatureDer;
// The hex of r followed by the hex of s, 64 digits each.
const std::string kGoodRS = std::string(vectors::kR) + vectors::kS;

// "3006020101020101" is a sequence of 6 bytes holding two one-byte integers with the value 1,
// giving r = s = 1; only short-form lengths and minimal, positive, nonzero integers below n are
// accepted, and nothing may follow s or the sequence.
std::vector<DerCase> DerCases() {
  return {
      {"openssl_signature", kGood, kGoodRS},
      {"smallest_numbers", "3006020101020101", Pad("1") + Pad("1")},
      {"numbers_up_to_n_minus_1", "3046022100" + kOrderMinus1 + "022100" + kOrderMinus1, kOrderMinus1 + kOrderMinus1},
      {"leading_zero_before_a_high_bit", "300702020080020101", Pad("80") + Pad("1")},
      {"full_32_byte_numbers_without_high_bit", "30440220" + k32Ones + "0220" + k32Ones, k32Ones + k32Ones},
      // Lengths
      {"long_form_sequence_length", "308106020101020101", std::nullopt},
      {"long_form_integer_length", "30070281010102010101", std::nullopt},
      {"length_with_leading_zero_byte", "30820006020101020101", std::nullopt},
      {"indefinite_length", "3080020101020101" "0000", std::nullopt},
      {"sequence_longer_than_the_input", "3007020101020101", std::nullopt},
      {"sequence_shorter_than_its_integers", "3005020101020101", std::nullopt},
      {"integer_longer_than_the_sequence", "3006020101020201", std::nullopt},
      {"cut_short", kGood.substr(0, kGood.size() - 2), std::nullopt},
      {"empty_input", "", std::nullopt},
      {"empty_sequence", "3000", std::nullopt},
      {"empty_integer", "3005020002010101", std::nullopt},
      // Numbers
      {"negative_r", "30060201ff020101", std::nullopt},
      {"negative_s_of_high_bit", "3006020101020180", std::nullopt},
      {"negative_33_byte_s", "3046022100" + kOrderMinus1 + "0221ff" + kOrderMinus1, std::nullopt},
      {"zero_r", "3006020100020101", std::nullopt},
      {"zero_s", "3006020101020100", std::nullopt},
      {"zero_written_with_two_bytes", "300702020000020101", std::nullopt},
      {"unneeded_leading_zero", "300702020001020101", std::nullopt},
      {"two_leading_zeros", "30080203000080020101", std::nullopt},
      {"r_equal_to_n", "3026022100" + kOrder + "020101", std::nullopt},
      {"s_equal_to_n", "3026020101022100" + kOrder, std::nullopt},
      {"r_above_n", "3026022100ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff020101", std::nullopt},
      {"r_of_33_bytes_without_sign_byte", "30260221" + std::string("01") + k32Ones + "020101", std::nullopt},
      // Structure
      {"byte_after_the_sequence", kGood + "00", std::nullopt},
      {"second_signature_after_the_first", kGood + kGood, std::nullopt},
      {"third_integer", "3009020101020101020101", std::nullopt},
      {"byte_after_s_inside_the_sequence", "300702010102010100", std::nullopt},
      {"only_r", "3003020101", std::nullopt},
      {"set_instead_of_sequence", "3106020101020101", std::nullopt},
      {"constructed_sequence_tag_missing", "1006020101020101", std::nullopt},
      {"bit_string_instead_of_integer", "3006030101020101", std::nullopt},
      {"raw_r_and_s_without_der", kGoodRS, std::nullopt},
  };
}

class DerSignature : public ::testing::TestWithParam<DerCase> {};

TEST_P(DerSignature, IsReadStrictly) {
  const DerCase& c = GetParam();
  const std::string der = FromHex(c.der);
  // The bytes are passed as unsigned, with their exact length, so a trailing or embedded zero byte
  // is not lost.
  const auto parsed = signature::ParseDerSignature(reinterpret_cast<const uint8_t*>(der.data()), der.size());
  // A refused encoding must give no value at all, not a partial one.
  ASSERT_EQ(parsed.has_value(), c.rs.has_value());
  if (!parsed) return;
  // Raw takes r from the first 64 hex digits and s from the rest.
  EXPECT_EQ(*parsed, vectors::Raw(c.rs->substr(0, 64), c.rs->substr(64)));
  // What is accepted is the one encoding of its numbers.
  EXPECT_EQ(signature::EncodeDerSignature(*parsed), der);
}

INSTANTIATE_TEST_SUITE_P(Table, DerSignature, ::testing::ValuesIn(DerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct VerifyCase {
  const char* name;
  std::string message;
  signature::RawSignature signature;
  bool valid;
};

void PrintTo(const VerifyCase& c, std::ostream* out) { *out << c.name; }

// Flips the lowest bit of one byte, so the text differs from the original by exactly one bit.
std::string Flipped(std::string text, size_t at) {
  text[at] = static_cast<char>(text[at] ^ 1);
  return text;
}

std::vector<VerifyCase> VerifyCases() {
  using vectors::Raw;
  const std::string message = vectors::Message();
  std::string changedR = vectors::kR;
  // The changed r always differs from kR in its last hex digit.
  changedR.back() = changedR.back() == '0' ? '1' : '0';
  // Version cases replace the first three characters of the message or drop its fourth;
  // smallest_numbers is well formed but signs nothing.
  return {
      {"openssl_signature", message, Raw(vectors::kR, vectors::kS), true},
      // ECDSA accepts s and n - s alike; OpenSSL and CNG both do.
      {"same_signature_with_low_s", message, Raw(vectors::kR, vectors::kLowS), true},
      {"signature_of_the_empty_message", "", Raw(vectors::kEmptyR, vectors::kEmptyS), true},
      {"one_archive_byte_changed", Flipped(message, message.size() - 1), Raw(vectors::kR, vectors::kS), false},
      {"other_version", "1.6" + message.substr(3), Raw(vectors::kR, vectors::kS), false},
      {"version_without_its_zero_byte", message.substr(0, 3) + message.substr(4), Raw(vectors::kR, vectors::kS),
       false},
      {"message_one_byte_longer", message + '\0', Raw(vectors::kR, vectors::kS), false},
      {"another_keys_signature", message, Raw(vectors::kOtherKeyR, vectors::kOtherKeyS), false},
      {"r_and_s_swapped", message, Raw(vectors::kS, vectors::kR), false},
      {"r_changed_in_its_last_bit", message, Raw(changedR, vectors::kS), false},
      {"smallest_numbers", message, Raw(Pad("1"), Pad("1")), false},
  };
}

class Verification : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(Verification, AgreesWithTheSigner) {
  const VerifyCase& c = GetParam();
  // The message goes in as the archive does: in pieces of any size.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    signature::Verifier verifier(vectors::Key());
    // For the empty message the loop never runs, and Verify works on no input.
    for (size_t at = 0; at < c.message.size(); at += piece) {
      const size_t n = std::min(piece, c.message.size() - at);
      verifier.Update(reinterpret_cast<const uint8_t*>(c.message.data()) + at, n);
    }
    EXPECT_EQ(verifier.Verify(c.signature), c.valid);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Verification, ::testing::ValuesIn(VerifyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A key that is no point of the curve is refused when it is taken, or else
// verifies nothing.
TEST(Verification, NothingVerifiesWithAKeyOffTheCurve) {
  signature::PublicKey offCurve = vectors::Key();
  // One bit of the key's last byte is flipped.
  offCurve[63] = static_cast<uint8_t>(offCurve[63] ^ 1);
  // Either outcome passes, a Failure thrown from the constructor or from a later call, or Verify
  // returning false; only a true result fails the test.
  try {
    signature::Verifier verifier(offCurve);
    const std::string message = vectors::Message();
    verifier.Update(reinterpret_cast<const uint8_t*>(message.data()), message.size());
    EXPECT_FALSE(verifier.Verify(vectors::Raw(vectors::kR, vectors::kS)));
  } catch (const signature::Failure&) {
  }
}

}  // namespace
