/*
 * Verifies a live site by its URL, fetching qx/newest, the archive and its signature through the
 * same client calls update.exe uses and handing what comes back to SiteVerification. RunVerifyUrl
 * parses --url, --ca and --public-key, makes one TIdHTTP, and drives a LiveSite in order: the
 * version text first, then the archive into a scratch folder, then the signature. Each answered
 * fetch prints its response head as an "answer:" line, and each failure becomes a problem naming
 * what clients would see. Bad arguments return 2; otherwise Finish gives 0 or 1.
 */
#include "publish/url_check.h"

#include <filesystem>
#include <optional>

#include "framework/classes.h"
#include "publish/release_files.h"
#include "publish/scratch_files.h"
#include "publish/range_readiness.h"
#include "publish/site_verification.h"
#include "publish/thousands.h"
#include "server/idhttp.h"
#include "server/update_server.h"

namespace publish {

namespace fs = std::filesystem;

namespace {

std::string Utf8(const String& s) { return StringToUtf8(s); }

struct UrlArgs {
  String url;
  std::optional<fs::path> ca;
  std::optional<fs::path> publicKey;
};

std::optional<UrlArgs> ParseUrlArgs(const std::vector<String>& args, std::ostream& err) {
  UrlArgs o;
  bool hasUrl = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const String& a = args[i];
    // Every option takes a value; given twice, the later value wins.
    if (a != L"--url" && a != L"--ca" && a != L"--public-key") {
      err << "update-publish verify: unknown argument \"" << Utf8(a) << "\"\n";
      return std::nullopt;
    }
    if (i + 1 >= args.size()) {
      err << "update-publish verify: " << Utf8(a) << " needs a value\n";
      return std::nullopt;
    }
    const String& value = args[++i];
    if (a == L"--url") {
      o.url = value;
      hasUrl = true;
    } else if (a == L"--ca") {
      o.ca = StringToPath(value);
    } else {
      o.publicKey = StringToPath(value);
    }
  }
  if (!hasUrl) {
    err << "update-publish verify: --url is needed\n";
    return std::nullopt;
  }
  // The update location is a folder: its resources are named below it.
  if (o.url.empty() || o.url.back() != L'/') o.url += L'/';
  return o;
}

// Keeps a body of at most `limit` bytes, as the updater keeps a signature.
class LimitedBody : public TStream {
 public:
  explicit LimitedBody(size_t limit) : limit_(limit) {}
  void WriteBuffer(const void* data, size_t count) override {
    // The held size never exceeds the limit, so the subtraction cannot wrap: at limit 1024 with
    // 1000 held, 24 more bytes fit and 30 throw, marking tooLong_ so Signature can tell this from
    // other failures.
    if (count > limit_ - bytes_.size()) {
      tooLong_ = true;
      throw Exception(L"longer than the updater takes");
    }
    bytes_.append(static_cast<const char*>(data), count);
  }
  const std::string& Bytes() const { return bytes_; }
  bool TooLong() const { return tooLong_; }

 private:
  size_t limit_;
  std::string bytes_;
  bool tooLong_ = false;
};

// The failure's text as the updater's error report words it, on one line.
std::string OneLine(const String& message) {
  std::string out;
  for (const char c : Utf8(message)) {
    if (c == '\r') continue;
    out += c == '\n' ? ' ' : c;
  }
  return out;
}

// One fetch as the updater makes it, reported with what the answer says
// about caches on its way.
class LiveSite {
 public:
  LiveSite(SiteVerification& v, TIdHTTP& http, const String& folder)
      : v_(v), http_(http), location_(UpdateLocationAt(folder)) {}

  const TUpdateLocation& Location() const { return location_; }

  // The answer's head, after a success or a failure, as one line: status,
  // size, and the headers a cache sets or keys on.
  void Report(const std::string& resource, const std::optional<uint64_t>& size) {
    const http::ResponseHead& head = http_.Response();
    // A status code of 0 is treated as no answer, and nothing is printed.
    if (head.statusCode == 0) return;
    std::string line = resource + ": " + head.statusLine;
    if (size) line += ", " + Thousands(*size) + " bytes";
    // A header the answer lacks shows as "-".
    for (const char* name : {"Age", "Cache-Control", "ETag", "Last-Modified"}) {
      const std::string* value = head.Find(name);
      line += std::string("; ") + name + ": " + (value ? *value : "-");
    }
    v_.Line("answer:", line);
  }

  // Whether a cache answered: a cached failure stays for its lifetime.
  std::string FromCache() const {
    const std::string* age = http_.Response().Find("Age");
    // Only the presence of Age is taken as a sign of a cache.
    return age ? " (answered from a cache: Age " + *age + ")" : "";
  }

  // The text the updater takes; nullopt with the problem named.
  std::optional<String> Newest() {
    try {
      const String text = FetchNewestVersion(http_, location_);
      // The size shown is the UTF-8 length of the text as returned, not of the raw body.
      Report("qx/newest", StringToUtf8(text).size());
      return v_.VersionText(text);
    } catch (const EIdHTTPProtocolException& e) {
      Report("qx/newest", std::nullopt);
      v_.Problem("qx/newest: " + OneLine(e.Message()) + FromCache() +
                 ": every client shows the error report of a failed version check");
    } catch (const Exception& e) {
      v_.Problem("qx/newest cannot be fetched: \"" + OneLine(e.Message()) +
                 "\": every client shows this in the error report of a failed version check");
    }
    return std::nullopt;
  }

  // The archive into `file`, as the download stage writes it; whether it came.
  bool Archive(const String& version, const fs::path& file) {
    const std::string shown = "qx/" + Utf8(version) + "/update.zip";
    try {
      {
        TFileStream target(PathToString(file), fmCreate);
        DownloadUpdateArchive(http_, version, target, location_);
      }
      std::error_code error;
      Report(shown, static_cast<uint64_t>(fs::file_size(file, error)));
      return true;
    } catch (const EIdHTTPProtocolException& e) {
      Report(shown, std::nullopt);
      v_.Problem(shown + ": " + OneLine(e.Message()) + FromCache() + ": qx/newest names " + Utf8(version) +
                 ", so every client fails to download it and shows \"unbekannter Fehler :(\"");
    } catch (const Exception& e) {
      v_.Problem(shown + " cannot be fetched: \"" + OneLine(e.Message()) +
                 "\": clients show \"unbekannter Fehler :(\"");
    }
    return false;
  }

  // The signature's bytes, fetched as a build with a signing key fetches
  // them; nullopt when there is none to check.
  std::optional<std::string> Signature(const String& version, bool keyGiven) {
    const std::string shown = "qx/" + Utf8(version) + "/update.zip.sig";
    LimitedBody body(kMaxSignature);
    try {
      http_.Get(location_.ArchivePrefix + version + location_.ArchiveSuffix + L".sig", body);
      Report(shown, body.Bytes().size());
      return body.Bytes();
    } catch (const EIdHTTPProtocolException& e) {
      Report(shown, std::nullopt);
      // A missing signature is a problem only when a key was given to check it with.
      if (keyGiven) {
        v_.Problem(shown + ": " + OneLine(e.Message()) + FromCache() + ": every update.exe built with a signing "
                   "key refuses " + Utf8(version) + " with \"unbekannter Fehler :(\"");
      }
    } catch (const Exception& e) {
      // Only the limit LimitedBody throws for sets TooLong, and that is a problem whether or not a
      // key was given.
      if (body.TooLong()) {
        v_.Problem(shown + " is longer than " + std::to_string(kMaxSignature) + " bytes: builds with a signing key "
                   "refuse it");
      } else if (keyGiven) {
        v_.Problem(shown + " cannot be fetched: \"" + OneLine(e.Message()) + "\": builds with a signing key show "
                   "\"unbekannter Fehler :(\"");
      }
    }
    return std::nullopt;
  }

 private:
  SiteVerification& v_;
  TIdHTTP& http_;
  TUpdateLocation location_;
};

}  // namespace

int RunVerifyUrl(const std::vector<String>& args, std::ostream& out, std::ostream& err) {
  const std::optional<UrlArgs> o = ParseUrlArgs(args, err);
  if (!o) return 2;
  out << "verifying " << Utf8(o->url) << " as update.exe fetches it:\n";
  SiteVerification v(out);
  try {
    TIdHTTP http;
    if (o->ca) http.ExtraRootCertificates = PathToString(*o->ca);
    LiveSite site(v, http, o->url);
    const std::optional<String> version = site.Newest();
    if (version) {
      // The scratch folder, and the archive in it, last only as long as this block.
      const ScratchFolder scratch(L"qx-verify-url-");
      const fs::path archive = scratch.Path() / "update.zip";
      const bool fetched = site.Archive(*version, archive);
      // The archive is checked only when it actually arrived.
      if (fetched) v.Archive(*version, archive);
      std::optional<signature::PublicKey> key;
      if (o->publicKey) key = v.Key(*o->publicKey);
      if (key && fetched) CheckDirectorySignature(v, *version, archive, *key);
      const std::optional<std::string> der = site.Signature(*version, o->publicKey.has_value());
      // When --public-key was given but held no key, neither branch runs; Key has already counted
      // that problem.
      if (der && !key && !o->publicKey) {
        v.Line("signature:", "qx/" + StringToUtf8(*version) + "/update.zip.sig is there; not checked (give "
                             "--public-key to check it)");
      } else if (der && key && fetched) {
        v.SignatureBytes(*version, *der, archive, *key);
      }
    }
  } catch (const std::exception& e) {
    // Any std::exception thrown in setup or fetching becomes one problem, so Finish still closes
    // the report.
    v.Problem(std::string("the check could not be finished: ") + e.what());
  }
  return v.Finish();
}

}  // namespace publish
