// The system time zone, read by the C library and the daemons from /etc/TZ.
#pragma once

// Writes the `time_zone` setting and a newline to /etc/TZ (under the sandbox
// root in sandbox mode; on a virtual board in real mode the machine's file
// is left alone and the write is journaled as "timezone VALUE"). An unset
// setting leaves the file as it is; a value holding a control character or
// ".." is refused with a log line. 0 when written.
int update_timezone();
