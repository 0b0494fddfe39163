#include "windowprogram.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {
constexpr int ExitCannotStartWindow = 2;

std::filesystem::path WindowProgram()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / SNTPCLIENT_WINDOW_FROM_BIN).lexically_normal();
}
} // namespace

int ExecWindow(const QStringList &arguments)
{
    const std::string program = WindowProgram().string();
    std::vector<std::string> texts{program};
    for (const QString &argument : arguments)
        texts.push_back(argument.toLocal8Bit().toStdString());
    std::vector<char *> argv;
    for (std::string &text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    std::fprintf(stderr, "sntpclient: ウィンドウのプログラム「%s」を起動できません(%s)\n", program.c_str(),
                 std::strerror(errno));
    return ExitCannotStartWindow;
}
