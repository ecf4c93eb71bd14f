#pragma once
// A controller firmware image read from a hex record file or a raw binary file, or from the same
// bytes already in memory (an image read back from a controller's flash): the memory image by
// absolute address, the records as read, and the device information blocks (DIBs) or
// signed-image header that describe the image's areas.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "modules/image/dib_layout.h"
#include "modules/image/erased_flash.h"
#include "modules/image/hex_record.h"
#include "modules/image/hex_record_list.h"
#include "modules/image/image_buffer.h"

namespace Module::QuorlHexFileParser_NS {

class HexLineReader;

// The areas an image declares through its DIBs.
enum class ImageArea { kBoot, kOpCode, kPia, kQvb };

// No controller's flash is larger than 256 segments of 64 KiB.
inline constexpr uint64_t kLargestFlash = uint64_t{16} << 20;

// Where an area's DIB lies in the image: the block that carries its version.
struct DibPlace {
  uint64_t address = 0;
  uint64_t size = 0;  // 0: the image holds no DIB of the area
};

class QuorlHexFileParser {
 public:
  QuorlHexFileParser();
  ~QuorlHexFileParser();

  // Loads the file once; the outcome is read from the flags below, the reason for a failure from
  // getLoadDiagnostic. Anything but a regular file (a FIFO, a folder, a device) is refused as a
  // file that cannot be opened, without waiting on it.
  void Init(const std::string& fileName, bool binary);
  // Builds the same model from an image already in memory, through the same reader and area
  // search: hex record text, or a binary image such as one read back from a controller
  // ("System.bin"). label stands for the file name in the diagnostics and getFileName. Hex text
  // is decoded where it lies. A binary image given as a span is copied into the model; handed
  // over as a vector it becomes the memory image itself, without a copy. An empty binary image
  // sets isFileReadError, as an empty file does; isFileOpenError is never set.
  void InitFromBytes(std::span<const uint8_t> bytes, const std::string& label, bool binary);
  void InitFromBytes(std::vector<uint8_t>&& bytes, const std::string& label, bool binary);
  // The model InitFromBytes gives for a binary image of extent bytes that reads 0xFF but where
  // the pieces were read (a later piece over an earlier one), built from the pieces alone: what
  // a read-back of a controller's DIBs takes, without an image of the flash's size. The model
  // holds no memory image (getRawHexDataVector is nullptr); everything else reads the same.
  void InitFromFlashPieces(std::span<const FlashPiece> pieces, uint64_t extent,
                           const std::string& label);

  bool isHexFileLoaded() const { return m_loaded; }
  bool isFileOpenError() const { return m_fileOpenError; }
  bool isFileReadError() const { return m_fileReadError; }
  bool isStartSegmentRecordSeen() const { return m_startSegmentSeen; }
  bool isStartLinearRecordSeen() const { return m_startLinearSeen; }
  bool isUnknownRecordTypeSeen() const { return m_unknownTypeSeen; }
  bool isDataBeforeExtendedLinearAddress() const { return m_dataBeforeLinear; }

  const uint8_t* getRawHexDataVector() const { return m_image.data(); }
  // A binary image's size. A hex file's image reaches the highest data stored or the end of an
  // area its DIBs declare, whichever is higher; every byte up to it and the 64 after it that no
  // record gave reads 0xFF.
  uint64_t getRawHexDataVectorSize() const { return m_imageSize; }
  // End (exclusive) of the highest data stored; the area search runs up to it.
  uint64_t getUsedLength() const { return m_usedLength; }
  // Why the last load failed, with the line where the reader stopped; empty after success.
  const std::string& getLoadDiagnostic() const { return m_diagnostic; }
  // The file name given to Init, or the label given to InitFromBytes.
  const std::string& getFileName() const { return m_fileName; }

  // The records except the end-of-file record, in file order; only kept when asked for before
  // the load (a large image's records cost memory that nothing in the program reads).
  void keepHexRecordList(bool keep) { m_keepRecords = keep; }
  // Lifts the refusal of hex text larger than any flash's image, before the load: for measuring
  // the reader on images larger than the program ever takes.
  void acceptAnyHexTextSize() { m_anyTextSize = true; }
  size_t getHexRecordCount() const { return m_records.size(); }
  void forEachHexRecord(const std::function<bool(const QUORLHEXREC&)>& fn) const;
  std::vector<QUORLHEXREC> getHexRecordList() const;

  // The DIB checksum rule over size / 2 little-endian words (the word count taken modulo 256).
  bool verifyChecksum(const uint16_t* words, int size) const;

  // True when the area is present and its DIB puts its start or end at or beyond the end of the
  // memory image (a binary image's size; for a hex file the size of its text, where records stop
  // being stored): the image holds no data for all of the area, so an update must refuse to
  // write it. Found at load, where the debug log names each such area. A signed image declares
  // no area addresses, so none of its areas is ever truncated.
  bool isAreaTruncated(ImageArea area) const { return m_truncated[static_cast<int>(area)]; }
  DibPlace getDibPlace(ImageArea area) const { return m_dibPlace[static_cast<int>(area)]; }

  // Presence and numbers.
  bool isBootAreaPresent() const { return m_bootPresent; }
  bool isOpCodeAreaPresent() const { return m_opCodePresent; }
  bool isPiaAreaPresent() const { return m_piaPresent; }
  bool isQvbAreaPresent() const { return m_qvbPresent; }
  bool isSignedAreaPresent() const { return m_signedPresent; }
  bool isSignedImageInfoV4Present() const { return m_signedV4; }
  bool isSignedImageInfoV5Present() const { return m_signedV5; }

  uint32_t getBootStartAddr() const;
  uint32_t getBootEndAddr() const;
  uint8_t getBootVersion() const;
  uint16_t getBootMajor() const;
  uint16_t getBootMinor() const;
  uint8_t getBootCodePrimaryAddr() const;
  uint8_t getBootCodeSecondaryAddr() const;
  const uint8_t* getBootPlatFormName() const;
  const uint8_t* getBootDevName() const;
  uint8_t getReserved0() const;
  uint8_t getReserved1() const;

  uint32_t getOpCodeStartAddr() const;
  uint32_t getOpCodeEndAddr() const;
  uint8_t getOpCodeVersion() const;
  uint16_t getOpCodeMajor() const;
  uint16_t getOpCodeMinor() const;
  uint32_t getOpCodeBuildNumber() const;

  uint32_t getPiaStartAddr() const { return m_piaStart; }
  uint32_t getPiaEndAddr() const { return m_piaEnd; }
  uint32_t getPiaVersion() const { return static_cast<uint32_t>(static_cast<int32_t>(m_piaVersion)); }
  uint8_t getPiaRevision() const;
  uint8_t getPiaInstance() const;
  uint16_t getPiaPlatformId() const;
  uint16_t getPiaPlatformGroup() const;

  uint16_t getqvbMajor() const;
  uint16_t getqvbMinor() const;
  uint16_t getEfsVersion() const;
  uint32_t getEfsStartAddr() const;
  uint32_t getEfsEndAddr() const;

  uint32_t getVLNImageBKCVersionNumber() const;

  // Boot DIB fields as text.
  std::string getBootAreaDibCookie() const;
  std::string getBootAreaDibVersion() const;
  std::string getBootAreaDibStructSize() const;
  std::string getBootAreaDibPlatformName() const;
  std::string getBootAreaDibAcronym() const;
  std::string getBootAreaDibPrimaryAddr() const;
  std::string getBootAreaDibSecondaryAddr() const;
  std::string getBootAreaDibFlashType() const;
  std::string getBootAreaDibReserved_1() const;
  std::string getBootAreaDibBootStart() const;
  std::string getBootAreaDibBootEnd() const;
  std::string getBootAreaDibReserved_2() const;
  std::string getBootAreaDibMajorVersion() const;
  std::string getBootAreaDibMinorVersion() const;
  std::string getBootAreaDibDate() const;
  std::string getBootAreaDibTime() const;
  std::string getBootAreaDibReserved_3() const;
  std::string getBootAreaDibCheckSum() const;

  // OpCode DIB fields as text.
  std::string getOpcodeAreaDibCookie() const;
  std::string getOpcodeAreaDibVersion() const;
  std::string getOpcodeAreaDibStructSize() const;
  std::string getOpcodeAreaDibReserved_1() const;
  std::string getOpcodeAreaDibOpStart() const;
  std::string getOpcodeAreaDibOpEnd() const;
  std::string getOpcodeAreaDibOpRun() const;
  std::string getOpcodeAreaDibReserved_2() const;
  std::string getOpcodeAreaDibMajorVersion() const;
  std::string getOpcodeAreaDibMinorVersion() const;
  std::string getOpcodeAreaDibDate() const;
  std::string getOpcodeAreaDibTime() const;
  std::string getOpcodeAreaDibReserved_3() const;
  std::string getOpcodeAreaDibCheckSum() const;

  // PIA DIB fields as text, from the variant found; empty when none was.
  std::string getPiaAreaDibCookie() const;
  std::string getPiaAreaDibVersion() const;
  std::string getPiaAreaDibStructSize() const;
  std::string getPiaAreaDibRevision() const;
  std::string getPiaAreaDibInstanceVersion() const;
  std::string getPiaAreaDibDate() const;
  std::string getPiaAreaDibCId() const;
  std::string getPiaAreaDibReserved1() const;
  std::string getPiaAreaDibPlatformID() const;
  std::string getPiaAreaDibPlatformGroup() const;
  std::string getPiaAreaDibChecksum() const;
  std::string getPiaAreaDibHeaderChecksum() const;
  std::string getPiaAreaDibStartAddress() const;
  std::string getPiaAreaDibEndAddress() const;
  std::string getPiaArea23DibBiosId() const;
  std::string getPiaArea3DibNoOfArea() const;
  std::string getPiaArea3DibPad2() const;
  std::string getPiaArea12DibDeviceCfgAreaOffset() const;
  std::string getPiaArea12DibDeviceCfgAreaSize() const;
  std::string getPiaArea12DibSignalConfigAreaOffset() const;
  std::string getPiaArea12DibSignalConfigAreaSize() const;
  std::string getPiaArea12DibSensorConfigAreaOffset() const;
  std::string getPiaArea12DibSensorConfigAreaSize() const;
  std::string getPiaArea12DibFaultIndicationOffset() const;
  std::string getPiaArea12DibFaultIndicationSize() const;
  std::string getPiaArea12DibAttnMgrTableOffset() const;
  std::string getPiaArea12DibAttnMgrTableSize() const;
  std::string getPiaArea12DibFeatureCfgAreaOffset() const;
  std::string getPiaArea12DibFeatureCfgAreaSize() const;
  std::string getPiaArea12DibBMCMsgAreaOffset() const;
  std::string getPiaArea12DibBMCMsgAreaSize() const;
  std::string getPiaArea12DibBIOSMsgAreaOffset() const;
  std::string getPiaArea12DibBIOSMsgAreaSize() const;

  // QVB/EFS DIB fields as text.
  std::string getQvbAreaDibCookie() const;
  std::string getQvbAreaDibVersion() const;
  std::string getQvbAreaDibStructSize() const;
  std::string getQvbAreaDibReserved_1() const;
  std::string getQvbAreaDibAcronym() const;
  std::string getQvbAreaDibQvb3Start() const;
  std::string getQvbAreaDibQvb3End() const;
  std::string getQvbAreaDibContentVersion() const;
  std::string getQvbAreaDibPrimaryAddr() const;
  std::string getQvbAreaDibMajorVersion() const;
  std::string getQvbAreaDibMinorVersion() const;
  std::string getQvbAreaDibDate() const;
  std::string getQvbAreaDibTime() const;
  std::string getQvbAreaDibPlatformName() const;
  std::string getQvbAreaDibCheckSum() const;

  // Signed images.
  std::string getSignedImageInfoV4Version(uint32_t tag) const;
  std::string getVLNImageBKCVersion() const;

 private:
  QuorlHexFileParser(const QuorlHexFileParser&);
  QuorlHexFileParser& operator=(const QuorlHexFileParser&);

  void reset(const std::string& name);
  // Runs one load, turning a failed allocation into the memory error.
  template <typename Load>
  void load(Load&& body);
  bool LoadFileIntoMemory(int fd);
  bool LoadBinFileIntoMemory(int fd);
  bool loadHexText(HexLineReader& reader, uint64_t textSize);
  bool loadBinaryImage(uint64_t size);
  // The sizes of a binary image of size bytes; false, with the read error, for an empty one.
  bool takeBinarySize(uint64_t size);
  // One record as decoded: its header fields and where its data bytes went.
  struct Decoded {
    uint8_t head[4];  // count, address high, address low, type
    uint8_t count = 0;
    uint8_t type = 0;
    uint16_t offset = 0;
    uint32_t address = 0;   // base + offset
    bool stored = false;    // a data record the image takes
    uint8_t* data = nullptr;  // into the image when stored (and no record list is kept), else bytes
    uint8_t checksum = 0;
    uint8_t bytes[128];
  };
  // Tests one line and decodes it in one pass; a data record the image takes goes straight into
  // it when mayStore. False for a bad line or a record whose bytes do not sum to 0.
  bool copyRecord(const char* line, size_t length, bool lineEnd, uint32_t base, bool mayStore,
                  Decoded& rec);
  // The same for a whole line of plain upper-case hex at the start of the reader's window, in
  // one pass without the line reads: false, with nothing taken, when the line needs the general
  // way; else consumed (line end included) and whether the record is good.
  void placeRecord(Decoded& rec, uint32_t base, bool mayStore);
  bool copyPlainRecord(const char* text, size_t available, uint32_t base, bool mayStore,
                       Decoded& rec, size_t& consumed, bool& good);
  // Takes the 16-byte data lines at the start of text that go straight into the image, as long
  // as available leaves room to read each whole: the characters taken; line counts them.
  size_t takeDataLines(const char* text, size_t available, uint32_t base, uint64_t& line);
  void addRecordToList(const Decoded& rec);
  void addRawHexDataToVector(const uint8_t* data, uint32_t address, uint8_t count);
  void setRawHexDataVectorSize(uint64_t size, size_t slack);
  // Presets the image to 0xFF from what is preset so far up to end.
  void fillTo(uint64_t end) {
    if (end > m_filled) fillBeyond(end);
  }
  void fillBeyond(uint64_t end);
  // After the area search: the image ends at the highest data or area end, whichever is higher.
  void sizeImageByData();
  bool findKeysInHexDataVector();
  bool findKeysInPieces(std::span<const FlashPiece> pieces, uint64_t extent);
  // The search over a memory image or an ErasedFlash.
  template <typename Image>
  bool findKeys(Image& image);
  bool finishLoad(bool found);
  void findTruncatedAreas();
  template <typename Image>
  void searchVersionHeader(Image& image);
  void clearAreasAfterBootMissing();
  void invalid(const char* why, uint64_t line);
  void throwMemoryError() const;

  // The PIA variant slot in use, or nullptr when no PIA DIB was taken.
  const uint8_t* pia() const;
  std::string piaValue(Layout::Pia::Value v) const;

  // Reader state.
  bool m_loaded = false;
  bool m_fileOpenError = false;
  bool m_fileReadError = false;
  bool m_startSegmentSeen = false;
  bool m_startLinearSeen = false;
  bool m_unknownTypeSeen = false;
  bool m_dataBeforeLinear = false;
  bool m_keepRecords = false;
  bool m_anyTextSize = false;
  HexRecordList m_records;
  std::string m_fileName;
  ImageBuffer m_image;
  uint64_t m_usedLength = 0;
  uint64_t m_imageSize = 0;
  uint64_t m_filled = 0;  // bytes of the image preset or written, from address 0
  std::string m_diagnostic;
  bool m_truncated[4] = {};  // by ImageArea
  DibPlace m_dibPlace[4] = {};  // by ImageArea

  // Area model.
  uint8_t m_bootDib[Layout::Boot::kSize] = {};
  uint8_t m_opCodeDib[Layout::OpCode::kSize] = {};
  uint8_t m_piaDib[3][Layout::Pia::kMaxSize] = {};
  uint8_t m_efsDib[Layout::Efs::kSize] = {};
  int8_t m_piaVersion = -1;
  uint32_t m_piaStart = 0;
  uint32_t m_piaEnd = 0;
  bool m_bootPresent = false;
  bool m_opCodePresent = false;
  bool m_piaPresent = false;
  bool m_qvbPresent = false;
  bool m_signedPresent = false;
  uint8_t m_signedHeader[Layout::Signed::kSize] = {};
  bool m_signedV4 = false;
  bool m_signedV5 = false;
  std::unique_ptr<uint8_t[]> m_signedTable;
  uint8_t m_versionHeader[Layout::VersionHeader::kSize] = {};
};

}  // namespace Module::QuorlHexFileParser_NS
