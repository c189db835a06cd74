/** Why "在系统终端打开" cannot be used, and what the terminal settings say instead of a choice. */
export const NO_SYSTEM_TERMINAL_TEXT =
  '未找到已安装的系统终端。请安装 x-terminal-emulator 或常用终端程序（如 GNOME Terminal、Konsole、xterm）后重试。';
