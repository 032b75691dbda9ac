#pragma once
// The feed of versions: a small JSON document,
//
//   {"versions": [{"version": "1.3.0", "url": "zuvo-1.3.0.tar.gz", "size": 123,
//                  "sha256": "<64 hex digits>", "signature": "<base64>"}]}
//
// where "url" may be relative to the feed's own address. Reading it either
// gives every entry, complete and well formed, or says what is wrong with it.

#include <QByteArray>
#include <QUrl>
#include <QVersionNumber>

#include <compare>
#include <optional>
#include <vector>

#include "halvo/base/failures.hpp"
#include "halvo/updates/update_item.hpp"

// A version number of dotted digits only ("1", "1.2", "1.2.3"), each part
// without leading zeros, so that a version has one spelling; or nothing.
std::optional<QVersionNumber> parseVersion(const QString& text);

// a against b, as every version is compared (halvo::compareVersions): a
// missing part counts as 0, so 1.0.0.0 is the same version as 1.0.0.
std::strong_ordering compareVersions(const QVersionNumber& a, const QVersionNumber& b);

// Reads the feed fetched from `address`. The failure says what is wrong in a
// phrase such as `the list of updates is not JSON (illegal value at offset 3)`.
halvo::Result<std::vector<UpdateItem>> parseFeed(const QByteArray& json, const QUrl& address);

// The feed `json` (empty: a feed with no entries yet) with an entry for item
// at the address `url` (written as given, so it may be relative), in place of
// any entry of the same version; the other entries stay as they are. A feed
// that parseFeed would not read is refused rather than rewritten.
halvo::Result<QByteArray> feedWithEntry(const QByteArray& json, const UpdateItem& item, const QString& url);

// The newest entry strictly later than `current`, if any.
std::optional<UpdateItem> newestAfter(const std::vector<UpdateItem>& items, const QVersionNumber& current);
