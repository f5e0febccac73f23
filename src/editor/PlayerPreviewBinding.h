#pragma once

namespace tessaly {

class PlayerPreviewView;
class TrimViewModel;

// Shows the view model's player, display aspect, face flash and zoom in the
// preview, and sends the preview's requests to the view model's commands.
// The connections end with either object.
void bindPlayerPreview(PlayerPreviewView& view, TrimViewModel& model);

}  // namespace tessaly
