#pragma once
// Whole-file reads and safe writes. Every reader of outside files gets its bytes from
// here and parses a byte span; writers of files the user keeps go through a temporary
// file in the same folder and a rename, so a failed write never destroys the old file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The whole file, or nothing when it is missing, not a regular file or unreadable.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path);
// Byte count of a regular file; 0 when there is none.
std::uint64_t RegularFileSize(const std::string& path);
bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size);

// The loaded-file block: one file's bytes kept until the next load (the sysex loader, voice
// lists and records read their files through it). LoadWholeFile reads the whole file into
// the block and returns it as text up to the first zero byte; empty text and no block when
// the file cannot be read.
std::string LoadWholeFile(const std::string& path);
void FreeLoadedFile();
// The block's bytes; empty when there is none.
std::span<const std::uint8_t> LoadedFileBytes();
