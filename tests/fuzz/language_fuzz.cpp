// Language.Ra: the caller's language record and the .RAL file it names. The
// names it holds are kept inside the sample tree; everything else is fuzzed.
#include "fuzz/fuzz_support.h"
#include "text/language.h"

using namespace tamix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string pristine = fuzz::SampleTree::instance().read("LANGUAGE.RA");
    std::string image(fuzz::bytes_of(data, size));
    for (std::size_t record = 0; record < image.size(); record += LANGUAGE_RECORD_SIZE) {
        // Every record is checked against the one record of the sample.
        std::string one = image.substr(record, LANGUAGE_RECORD_SIZE);
        fuzz::confine_name(one, pristine, language_record::ral_file_name.offset, 60);
        fuzz::confine_name(one, pristine, language_record::text_path.offset, 60);
        image.replace(record, LANGUAGE_RECORD_SIZE, one);  // a partial last record may get shorter
        if (one.size() < LANGUAGE_RECORD_SIZE) break;
    }
    fuzz::FuzzSession fs;
    fuzz::run_door_with_file(fs, "LANGUAGE.RA", image);
    return 0;
}
