/*
 * Forks a child that makes a temporary file in the folder, writes the content, sends the file's
 * name back through a pipe, then pauses until killed. The parent reads that name, and kill ends
 * and reaps the child.
 */
#include "temporary_writer.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "util/files.h"

TemporaryWriter::TemporaryWriter(const std::filesystem::path& folder, const std::string& content) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that stopped early
        ::close(pipe_fds[0]);
        auto made = files::create_temporary_in(folder, 0600);
        if (!made || !files::write_all(made->fd, content)) ::_exit(1);
        std::string name = made->name + "\n";
        if (!files::write_all(pipe_fds[1], name)) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(pipe_fds[1]);
    std::string name;
    char c;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') name += c;
    ::close(pipe_fds[0]);
    if (name.empty()) {
        kill();
        throw std::runtime_error("the writer made no temporary file in " + folder.string());
    }
    path_ = name;
}

TemporaryWriter::~TemporaryWriter() { kill(); }

void TemporaryWriter::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Reset so that a second kill, or the destructor after one, does nothing.
    pid_ = -1;
}
