// class_tables.h - the definition records of the animation classes.
//
// CATransactionVRX, CALayerVRX and CATextLayerVRX are registered by the entry
// point; CAAnimationVRX and CATransitionVRX are complete but never registered.
// Each record is a static table, never freed or moved: the host keeps its
// address. Registration changes version, dataSize and flags in place, once.
#pragma once

#include "classes/class_members.h"
#include "core/records.h"

namespace vrx {

/// The "CATransactionVRX" class record (static; lives for the process).
ClassDefinition& TransactionClass() noexcept;
/// The "CALayerVRX" class record (static; lives for the process).
ClassDefinition& LayerClass() noexcept;
/// The "CATextLayerVRX" class record, a subclass of "CALayerVRX" (static).
ClassDefinition& TextLayerClass() noexcept;
/// The "CAAnimationVRX" class record; complete, never registered (static).
ClassDefinition& AnimationClass() noexcept;
/// The "CATransitionVRX" class record, a subclass of "CAAnimationVRX";
/// complete, never registered (static).
ClassDefinition& TransitionClass() noexcept;

/// The routines each class carries beside its record (static).
const ClassRoutines& TransactionRoutines() noexcept;
const ClassRoutines& LayerRoutines() noexcept;
const ClassRoutines& TextLayerRoutines() noexcept;
const ClassRoutines& AnimationRoutines() noexcept;
const ClassRoutines& TransitionRoutines() noexcept;

#ifdef VRX_TEST_HOOKS
/// Puts every class record and member table back as written, undoing what
/// registration changed in place (tests register the same tables many times
/// against hosts of different versions).
void RestoreClassTablesForTesting() noexcept;
#endif

}  // namespace vrx
