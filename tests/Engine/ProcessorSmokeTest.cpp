/*
 * Constructs a processor with its defaults and checks the name it reports.
 */
#include <gtest/gtest.h>
#include "QuillaneAudioProcessor.h"
TEST (ProcessorSmoke, NameIsQuillane) { QuillaneAudioProcessor p; EXPECT_EQ (p.getName(), "Quillane"); }
