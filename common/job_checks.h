#pragma once

#include <string_view>

namespace smear {

// Whether `name` is a regular file (a link to one counts) in the working directory.
bool regular_file_here(std::string_view name);

// Whether the shell would find `command` as an executable program on PATH: each
// directory in turn, an empty entry meaning the working directory, the system's
// default path when PATH is unset.
bool found_on_path(std::string_view command);

// The checks every tool makes before it touches a file: the job directory's control,
// then each outside program it starts. Refuses the run (status 1) with a message that
// names what is missing.
void require_job_directory(std::string_view tool);
void require_program(std::string_view tool, std::string_view program);

}  // namespace smear
