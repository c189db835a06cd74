#pragma once
// The folder a session runs in: the one the user asked for (created when
// missing, answered in canonical form) or a fresh default workspace
// <home>/Orvane/workspace/<16 random letters and digits>.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvane::desktop {

inline constexpr std::string_view kWorkspaceAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";

// One character per byte: the alphabet's character at byte mod 31.
std::string workspaceNameAlphabet(std::string_view randomBytes);

// $HOME, else the current folder, else "."; joined with Orvane/workspace
// and a new name.
Result<std::filesystem::path> newDefaultWorkspacePath();

// A requested folder counts when it is not blank after trimming (it is then
// used untrimmed). The candidate must be absolute ("工作目录必须使用绝对路径",
// nothing created), is created with its parents when missing
// ("无法创建默认工作目录：{}") and resolved ("无法访问工作目录：{}"). A
// requested folder is answered in canonical form, a default one as built.
Result<std::string> defaultWorkspaceDirectory(const std::optional<std::string>& requested);

// The chosen folder's text for the page: canonical when it resolves, as
// given otherwise, invalid UTF-8 replaced by U+FFFD.
std::string pickedFolderText(const std::filesystem::path& chosen);

// The dialog's start folder: the text untrimmed when it is not blank and
// names an existing folder by an absolute path; none otherwise.
std::optional<std::filesystem::path> pickerStartFolder(const std::optional<std::string>& initialDirectory);

}  // namespace orvane::desktop
