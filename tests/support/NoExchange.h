#pragma once

// Makes renameat2 fail with EINVAL for every flag in this process, as it does on NFS, CIFS,
// FUSE and 9p mounts, so that the atomic writer takes the way it takes on such file systems.
// It takes effect in a program that calls one of these (the linker then takes this file's
// renameat2 over the C library's); a plain rename and other processes are not affected.
namespace NoExchange {

void setEnabled(bool enabled);
bool isEnabled();
// On when KEYLOFT_TEST_NO_EXCHANGE is "1": for the second processes a test or stress starts.
void enableFromEnvironment();
inline constexpr const char *environmentVariable = "KEYLOFT_TEST_NO_EXCHANGE";

} // namespace NoExchange
