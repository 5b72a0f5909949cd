#pragma once
// Request targets: splitting off the query, percent-decoding the path, and the
// clean form of a path (no doubled slashes, no "." or ".." segments) that the
// router redirects to.

#include <optional>
#include <string>
#include <string_view>

namespace corvelanter::http {

struct Target {
  std::string path;      // percent-decoded
  std::string rawQuery;  // as sent, without "?"
};

// Origin form ("/a?b") or absolute form ("http://host/a?b"); nullopt for anything
// else or for a malformed percent escape.
std::optional<Target> parseTarget(std::string_view target);

// The clean form of a path: "/" for an empty one, a leading "/" added, repeated
// slashes folded, "." and ".." resolved, a trailing slash kept.
std::string cleanPath(std::string_view path);

// True when path is its own clean form (cleanPath would give it back unchanged);
// answers without building the clean form, as nearly every request's path is clean.
bool isCleanPath(std::string_view path);

// A path escaped for a Location header.
std::string escapePath(std::string_view path);

}  // namespace corvelanter::http
