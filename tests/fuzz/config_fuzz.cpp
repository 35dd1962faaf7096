// CONFIG.RA: the system configuration the door finds through RA. The names
// it holds are kept inside the sample tree; everything else is fuzzed.
#include "fuzz/fuzz_support.h"
#include "text/system_config.h"

using namespace tamix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string pristine = fuzz::SampleTree::instance().read("CONFIG.RA");
    std::string image(fuzz::bytes_of(data, size));
    for (const StringField<60> name : {config::display_path, config::msgbase_path, config::system_path,
                                       config::log_file_name, config::node_file_dir}) {
        fuzz::confine_name(image, pristine, name.offset, 60);
    }
    fuzz::FuzzSession fs;
    fuzz::run_door_with_file(fs, "CONFIG.RA", image);
    return 0;
}
