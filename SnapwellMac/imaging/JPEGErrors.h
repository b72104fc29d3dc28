#pragma once

// How the code that calls libjpeg directly takes its errors.

#include <csetjmp>
#include <cstddef>
#include <cstdio>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace Snapwell::JPEGErrors {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back to the one
// place that called into the library.
struct ErrorExit {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] inline void jumpBack(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorExit*>(info->err)->jump, 1);
}

// Warnings (a truncated file is decoded as far as it goes, the rest grey, as Qt does) are not printed.
inline void stayQuiet(j_common_ptr) {}

// Fills `errors` so that a fatal error jumps back and warnings stay quiet; the result is the manager to
// give libjpeg.
inline jpeg_error_mgr* quietErrors(ErrorExit& errors) {
    jpeg_error_mgr* manager = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jumpBack;
    errors.manager.output_message = stayQuiet;
    return manager;
}

} // namespace Snapwell::JPEGErrors
