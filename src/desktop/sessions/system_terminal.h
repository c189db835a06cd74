#pragma once
// Looking at a session outside the window: a system terminal that runs the
// agent program's `attach` mode on it, and the file manager on a folder.
// Every value goes as its own argument, never through a shell's parsing.

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orvane::desktop {

class TaskStore;

inline constexpr std::string_view kSystemTerminalLabel = "打开系统终端失败";
inline constexpr std::string_view kTerminalAddressUnavailable = "会话终端地址不可用";
inline constexpr std::string_view kWorkingDirectoryUnavailable = "工作目录不存在或无法访问";
inline constexpr std::string_view kOpenDirectoryLabel = "无法打开工作目录";

// What follows the terminal program to make it run a command given as an
// argument vector ("-e" for x-terminal-emulator, xterm and the like, "-x" for
// xfce4-terminal, "--" for gnome-terminal, ...).
std::vector<std::string> terminalExecuteOptions(std::string_view terminal);

// The whole argument vector: <terminal> <execute option> /bin/bash -c
// <keep-open script> <agent> attach --daemon-endpoint <endpoint> -- <session>.
// The script only runs "$0" "$@" and then an interactive shell, so the
// window stays open with attach's last message on it.
std::vector<std::string> systemTerminalArguments(std::string_view terminal, const std::string& agentProgram,
                                                 const std::string& daemonEndpoint, const std::string& sessionId);

// Checks at the daemon that the session runs and has a terminal address,
// then starts `terminal` (the user's choice) on its `attach`; records its
// failures.
Status openSystemTerminal(TaskStore& tasks, const std::string& terminal, const std::string& sessionId);

// The canonical folder (it must exist and be a folder) handed to the file
// manager as its one argument.
Status openWorkingDirectory(std::string_view path);

}  // namespace orvane::desktop
