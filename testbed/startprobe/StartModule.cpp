// One of the start probe's own DLLs: a real PE image that carries a large
// block of initialised read-only data, as a product's code and resources do,
// and one export that touches every page of it. The block is generated at
// build time and pulled in by the assembler, so that each module's bytes are
// its own and the image on disk is as large as the data.
#include <cstddef>
#include <cstdint>

#ifndef START_MODULE_DATA_FILE
#error "START_MODULE_DATA_FILE names the generated data block"
#endif

// The data sits in .rdata, page-aligned, between two labels. The leading
// underscore is the 32-bit C name decoration.
asm(".section .rdata,\"dr\"\n"
    ".balign 4096\n"
    "_start_module_data_begin:\n"
    ".incbin \"" START_MODULE_DATA_FILE
    "\"\n"
    "_start_module_data_end:\n"
    ".text\n");

extern "C" const unsigned char start_module_data_begin[];
extern "C" const unsigned char start_module_data_end[];

// Reads one byte of every page of the data block, as a product's first use
// of its code and tables faults them in, and returns their sum so that no
// read can be left out. The second result is the block's size in bytes.
extern "C" __declspec(dllexport) std::uint32_t TouchModulePages(std::uint32_t* dataBytes) {
    const std::size_t size = static_cast<std::size_t>(start_module_data_end - start_module_data_begin);
    std::uint32_t sum = 0;
    for (std::size_t offset = 0; offset < size; offset += 4096) {
        sum += static_cast<const volatile unsigned char*>(start_module_data_begin)[offset];
    }
    if (dataBytes != nullptr) *dataBytes = static_cast<std::uint32_t>(size);
    return sum;
}
