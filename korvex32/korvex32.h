#pragma once
// Our own build of the native helper library: the functions that the system calls by name.
// Text passes as NUL-terminated UTF-16, out-values as pointers to signed 32-bit integers,
// callbacks as procedures of two 32-bit values called on the calling (user-interface) thread.
#include <cstdint>

#if defined(KORVEX32_BUILD)
#define KORVEX32_API extern "C" __attribute__((visibility("default")))
#else
#define KORVEX32_API extern "C"
#endif

// Folder ids of GetDataFolder.
enum : int32_t { KORVEX_FOLDER_LOCAL_APPDATA = 28, KORVEX_FOLDER_COMMON_APPDATA = 35 };
// Registry roots.
constexpr uint32_t KORVEX_HKEY_CURRENT_USER = 0x80000001u;
constexpr uint32_t KORVEX_HKEY_LOCAL_MACHINE = 0x80000002u;

typedef void (*KorvexCallback)(int32_t a, int32_t b);

// Writes the folder path (no trailing separator) into buffer and its length into *length.
// `capacity` is the buffer's size in characters (the callers pass 255 blanks).
KORVEX32_API void GetDataFolder(char16_t* buffer, int32_t capacity, int32_t* length, int32_t folderId);
// Writes the value's text and a NUL into buffer (capacity characters); a lone NUL when missing.
KORVEX32_API void GetRegString(uint32_t root, const char16_t* key, const char16_t* valueName,
                               char16_t* buffer, int32_t capacity);
KORVEX32_API void SaveRegString(uint32_t root, const char16_t* key, const char16_t* valueName,
                                const char16_t* text);
KORVEX32_API void DelRegValue(uint32_t root, const char16_t* key, const char16_t* valueName);
KORVEX32_API int32_t FileExists(const char16_t* path);
KORVEX32_API void DelUserAgent(const char16_t* token);

// Pixel arrays: 32-bit pixels, row after row, blue in the lowest byte.
KORVEX32_API void SSAA(const uint32_t* source, uint32_t* destination, int32_t width, int32_t height,
                       int32_t factor);
KORVEX32_API void ResizeBits(const uint32_t* source, uint32_t* destination, int32_t srcWidth,
                             int32_t srcHeight, int32_t dstWidth, int32_t dstHeight);

// The two-stage smooth resize in one pass, without the intermediate picture: the pixels that
// ResizeBits to 2 * dstWidth x 2 * dstHeight followed by SSAA with factor 2 give, byte for byte,
// for the block of blockWidth x blockHeight pixels at (blockX, blockY) of the dstWidth x dstHeight
// result, written row after row (blockWidth pixels a row) into destination. Source rows lie
// srcStride pixels apart. Rows are done on several threads, in small bands:
// - waitRows (may be null) is called before a band reads the source, with the number of leading
//   source rows it needs; it returns nonzero once they are there, 0 to give up;
// - rowsDone (may be null) is called after block rows [first, end) are written.
// Both are called on any of the threads, with context. Returns 1 when every row was made, 0 on
// bad arguments, out of memory or a waitRows that gave up.
typedef int32_t (*KorvexWaitRows)(void* context, int32_t rows);
typedef void (*KorvexRowsDone)(void* context, int32_t first, int32_t end);
KORVEX32_API int32_t ResizeHalveBlock(const uint32_t* source, int32_t srcStride, int32_t srcWidth, int32_t srcHeight,
                                      int32_t dstWidth, int32_t dstHeight, int32_t blockX, int32_t blockY,
                                      int32_t blockWidth, int32_t blockHeight, uint32_t* destination,
                                      KorvexWaitRows waitRows, KorvexRowsDone rowsDone, void* context);
// ResizeHalveBlock with both stages folded into one pass: each result pixel is the mean of the
// 2 x 2 resampled pixels it stands for, computed straight from the source with the weights of
// both stages combined. The same picture without the intermediate's rounding (within a level or
// two of ResizeHalveBlock's), at a quarter of the vertical work.
KORVEX32_API int32_t ResizeHalveBlockCombined(const uint32_t* source, int32_t srcStride, int32_t srcWidth,
                                              int32_t srcHeight, int32_t dstWidth, int32_t dstHeight, int32_t blockX,
                                              int32_t blockY, int32_t blockWidth, int32_t blockHeight,
                                              uint32_t* destination, KorvexWaitRows waitRows, KorvexRowsDone rowsDone,
                                              void* context);

// Downloads the http or https address into filePath before it returns, running the calling
// thread's event loop meanwhile and calling progress(total bytes, bytes received) on that
// thread. Returns 0 when it failed (no connection, an error status, a reply shorter or longer
// than its Content-Length, an empty reply, a file that cannot be written), 2 when
// StopDownloadThread stopped it, 1 on success. The file is replaced only by a complete download.
KORVEX32_API int32_t DownloadFileProgress(const char16_t* url, const char16_t* filePath,
                                         KorvexCallback progress);
// Stops the running download (the handle is not used; callers pass 0).
KORVEX32_API void StopDownloadThread(int32_t handle);
