#pragma once
// Running lumaret-filter's jobs: read a picture as the program reads it, optionally make
// the dialog's preview of it, filter it with ApplyFilter and write the result.
#include <iosfwd>
#include <string>
#include <vector>

#include <lumaret/jobs/BatchPlan.h>
#include <lumaret/jobs/FilterOptions.h>
#include <lumaret/pictureio/Metadata.h>
#include <lumaret/platform/Bitmap.h>

namespace lumaret {

// One picture: AInput read, filtered as AOptions say (under a TRandomSeedScope of
// PictureSeed(seed, AInput) with --seed), written to AOutput. Nothing is written when
// reading or filtering fails. Never throws.
TPictureResult FilterPicture(const TFilterOptions& AOptions, const std::string& AInput, const std::string& AOutput);
// The same on a picture file's bytes in memory (a batch worker that sees no shared disk):
// AInputBytes are read as the file AInput, and AOutputBytes receive what would be written to
// AOutput; the names give the types, the seed and the messages. Never throws.
TPictureResult FilterPictureData(const TFilterOptions& AOptions, const std::string& AInput,
                                 const std::string& AInputBytes, const std::string& AOutput, std::string& AOutputBytes);

// What the dialog previews of APicture in an area of AArea: RescaleToFit, then
// MakePreviewCopy. APicture becomes pf24bit; EPlatformError when the fit is below 2 x 2.
TBitmap PreviewPicture(TBitmap& APicture, const TPreviewArea& AArea);

// LoadPicture and SavePicture by a file name in the system's bytes; a name that is not
// valid UTF-8 is refused with EPlatformError, since it would name another file.
TBitmap LoadPictureFile(const std::string& APath, TPictureMetadata* AMetadata = nullptr,
                        std::vector<std::string>* AWarnings = nullptr);
// The metadata of a picture file alone (its pixels not decoded).
TPictureMetadata ReadMetadataFile(const std::string& APath, std::vector<std::string>& AWarnings);
void SavePictureFile(const TBitmap& ABitmap, const std::string& APath, const TSaveOptions& AOptions = {},
                     const TPictureMetadata* ASource = nullptr, std::vector<std::string>* AWarnings = nullptr);

// The picture types that this build reads and writes, for PlanBatch.
TBatchTypes BatchTypesOfThisBuild();

// AOptions with the steps of its --recipe file read in (unchanged without one); EUsageError
// naming the file when it cannot be read or a line is not a step.
TFilterOptions WithRecipeFile(const TFilterOptions& AOptions);

// Every job of the options: one INPUT OUTPUT pair, or the batch of --output-dir (planned by
// PlanBatch, refused whole when an entry is, under the folder's TBatchLock, in parallel,
// with a progress bar when AErr is a terminal, the report and a closing summary). The dry
// run's plan goes to AOut; failures, warnings and timings to AErr, in the order of the
// inputs. Returns the exit status: 0 when all succeeded, 2 when every failure was a filter
// error, 1 otherwise.
int RunFilterJobs(const TFilterOptions& AOptions, std::ostream& AOut, std::ostream& AErr, bool AErrIsTerminal = false);

}  // namespace lumaret
