#pragma once
// The disk that fills while an entry is written, as both builds test it:
// full_disk.zip holds before.txt, 4 MiB of zeros in big.bin and after.txt,
// unpacked over an installation of the same three files on a disk of 1 MiB.
#include "scratch_directory.h"

// Puts full_disk.zip as update.zip and the installed files into `dir`.
void PrepareFullDiskCase(const fs::path& dir);

// big.bin did not fit, so nothing was installed: every file is the
// installed one and no temporary file stayed.
void ExpectEveryFileStillTheInstalledOne(const fs::path& dir);
