#include "client/Utilities/RVArchive.h"

#include "client/Utilities/FileUtilities.h"
#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVEncryptedFile.h"
#include "client/Utilities/RVMemoryFile.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/ProtocolKeys.h"

bool RVArchive::LoadFromFile(const CString& path, RVSerializableObject& record) {
  try {
    RVMemoryFile archive;
    {
      RVEncryptedFile file(path, RVFile::kRead, ProtocolKeys::Get().cacheKey.data());
      HXBlob plain;
      file.Read(plain);
      archive.SetBuffer(plain);
    }
    // Bytes after the record's last field are left unread.
    record.Serialize(archive, false);
    return true;
  } catch (const HXException& e) {
    ReportInfo("RVArchive::LoadFromFile - Error: %s", EscapeForLog(e.GetMessageText()).c_str());
    return false;
  }
}

bool RVArchive::SaveToFile(const CString& path, RVSerializableObject& record) {
  try {
    RVMemoryFile archive;
    record.Serialize(archive, true);
    RVEncryptedFile file(path, RVFile::kWrite, ProtocolKeys::Get().cacheKey.data());
    file.Write(archive.GetBuffer());
    file.Close();
    return true;
  } catch (const HXException& e) {
    ReportInfo("RVArchive::SaveToFile - Error: %s", EscapeForLog(e.GetMessageText()).c_str());
    return false;
  }
}

void RVArchive::DeleteFile(const CString& fileName) {
  try {
    RVFile::Remove(GetCachePath(fileName));
  } catch (const HXException&) {
    // Deleting is tidying up: a file that is already gone is the wanted end.
  }
}
