// The record of the volumes a run creates, in the program folder's data folder. Each volume's path
// is written into it and synced before the volume is created, so that whatever kills a run, every
// volume it left on the disk is named there; once the run has created the volume (exclusively: the
// name was free), the path is written a second time. Only volumes named twice are the run's own:
// a name whose creation found another writer's file there, or that a killed run never got to
// create, is someone else's or nothing. The next run removes the run's own volumes unless
// "archs.ini" lists their archive. The first line names the archive's first volume.
#pragma once

#include <string>
#include <vector>

constexpr const char* kVolumeRecordName = "volumes.lst";

// <program folder>/data/volumes.lst, the program folder being that of the running program.
std::string VolumeRecordPath();

// Begins the record of a run with the first volume of its archive, replacing an earlier record
// (the caller has removed that one's volumes). False (err set) when it could not be written and
// synced; the volume must then not be created.
bool BeginVolumeRecord(const std::string& firstVolume, int* err = nullptr);
// Adds a further volume to the record that a run has begun; without one (the writer used outside a
// run) there is nothing to add to, and the result is true. False (err set) as above.
bool RecordVolume(const std::string& volume, int* err = nullptr);
// Notes that the run has created the volume it recorded last. The same results as RecordVolume.
bool RecordVolumeCreated(const std::string& volume, int* err = nullptr);

// The volumes of the record that the run created, the first volume first; a line a killed run did
// not finish is no volume. Empty when there is no record.
std::vector<std::string> RecordedVolumes();
// True when the record names firstVolume as the archive's first volume (created or not yet).
bool VolumeRecordBegunWith(const std::string& firstVolume);

// Removes every created volume of the record that exists, then the record; each removal is logged.
// Only regular files that lie in the first volume's folder and are named as volumes of its archive
// are touched (a link is not followed). False when one could not be removed ('E' line, its path
// and error in failedPath and failedErr); the record then stays for the next run.
bool RemoveRecordedVolumes(std::string* failedPath = nullptr, int* failedErr = nullptr);
// Removes the record alone: its archive is complete and listed.
void ForgetVolumeRecord();

// True when name is that of a volume of the archive whose first volume is firstVolume: the same
// stem, "_", digits, ".dat".
bool IsVolumeOfSeries(const std::string& firstVolume, const std::string& name);
