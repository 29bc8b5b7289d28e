#include "platform/write_all.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using quarlend::platform::writeAll;

TEST(WriteAllTest, HandsOverEveryByteOfMoreThanAPipeTakesAtOnce)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    QByteArray bytes(1 << 20, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 % 251);
    QByteArray received;
    std::thread reader([&]() {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            received.append(buffer, n);
    });
    const int error = writeAll(fds[1], bytes);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(received, bytes);
}

TEST(WriteAllTest, GivesTheErrnoOfAWriteThatFails)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    EXPECT_EQ(writeAll(fds[0], "x"), EBADF); // the end that only reads
    EXPECT_EQ(writeAll(fds[0], QByteArray()), 0) << "nothing to write is no write";
    ::close(fds[0]);
    ::close(fds[1]);
}
