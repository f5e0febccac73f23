// The detector's label table on its own: scripts/install-models.sh hashes
// this file (not the detector's code) to know when the shipped object model
// must be converted again, and convert-models.py reads the labels from here.
#include "recognition/ObjectDetectorLabels.h"

namespace tessaly {

// An entry's position is its class index: both decoders look labels up by the model's class
// number, so 0 is "person", 1 "face" and 2 "hand". Inserting, removing or swapping an entry
// renames the classes it shifts, and the load check compares only the number of labels, so a
// changed order passes it. Keep the number of entries equal to kObjectDetectorLabelCount: one too
// many does not compile, but one too few compiles and leaves an empty label at the end. The
// entries only refer to their literals; a QString is made when a detection is labelled.
const std::array<QLatin1String, kObjectDetectorLabelCount> objectDetectorLabels = {
    QLatin1String("person"), QLatin1String("face"), QLatin1String("hand"), QLatin1String("foot"),
    QLatin1String("bicycle"), QLatin1String("car"), QLatin1String("motorcycle"), QLatin1String("airplane"),
    QLatin1String("bus"), QLatin1String("train"), QLatin1String("truck"), QLatin1String("boat"),
    QLatin1String("helicopter"), QLatin1String("scooter"), QLatin1String("skateboard"), QLatin1String("surfboard"),
    QLatin1String("snowboard"), QLatin1String("traffic light"), QLatin1String("fire hydrant"),
    QLatin1String("stop sign"), QLatin1String("parking meter"), QLatin1String("bird"), QLatin1String("cat"),
    QLatin1String("dog"), QLatin1String("horse"), QLatin1String("sheep"), QLatin1String("cow"),
    QLatin1String("elephant"), QLatin1String("bear"), QLatin1String("zebra"), QLatin1String("giraffe"),
    QLatin1String("rabbit"), QLatin1String("deer"), QLatin1String("fish"), QLatin1String("shark"),
    QLatin1String("whale"), QLatin1String("dolphin"), QLatin1String("turtle"), QLatin1String("snake"),
    QLatin1String("frog"), QLatin1String("butterfly"), QLatin1String("insect"), QLatin1String("bench"),
    QLatin1String("chair"), QLatin1String("couch"), QLatin1String("bed"), QLatin1String("dining table"),
    QLatin1String("desk"), QLatin1String("potted plant"), QLatin1String("tree"), QLatin1String("flower"),
    QLatin1String("grass"), QLatin1String("bottle"), QLatin1String("wine glass"), QLatin1String("cup"),
    QLatin1String("mug"), QLatin1String("fork"), QLatin1String("knife"), QLatin1String("spoon"),
    QLatin1String("bowl"), QLatin1String("banana"), QLatin1String("apple"), QLatin1String("sandwich"),
    QLatin1String("orange"), QLatin1String("broccoli"), QLatin1String("carrot"), QLatin1String("hot dog"),
    QLatin1String("pizza"), QLatin1String("donut"), QLatin1String("cake"), QLatin1String("bread"),
    QLatin1String("egg"), QLatin1String("tv"), QLatin1String("laptop"), QLatin1String("mouse"),
    QLatin1String("remote"), QLatin1String("keyboard"), QLatin1String("cell phone"), QLatin1String("tablet"),
    QLatin1String("monitor"), QLatin1String("camera"), QLatin1String("headphones"), QLatin1String("speaker"),
    QLatin1String("microphone"), QLatin1String("radio"), QLatin1String("microwave"), QLatin1String("oven"),
    QLatin1String("toaster"), QLatin1String("sink"), QLatin1String("refrigerator"), QLatin1String("washing machine"),
    QLatin1String("fan"), QLatin1String("air conditioner"), QLatin1String("book"), QLatin1String("clock"),
    QLatin1String("vase"), QLatin1String("scissors"), QLatin1String("teddy bear"), QLatin1String("hair drier"),
    QLatin1String("toothbrush"), QLatin1String("mirror"), QLatin1String("lamp"), QLatin1String("candle"),
    QLatin1String("pillow"), QLatin1String("blanket"), QLatin1String("curtain"), QLatin1String("towel"),
    QLatin1String("hat"), QLatin1String("helmet"), QLatin1String("glasses"), QLatin1String("sunglasses"),
    QLatin1String("tie"), QLatin1String("shoe"), QLatin1String("boot"), QLatin1String("backpack"),
    QLatin1String("umbrella"), QLatin1String("handbag"), QLatin1String("suitcase"), QLatin1String("wallet"),
    QLatin1String("watch"), QLatin1String("glove"), QLatin1String("belt"), QLatin1String("scarf"),
    QLatin1String("mask"), QLatin1String("gun"), QLatin1String("rifle"), QLatin1String("pistol"),
    QLatin1String("sword"), QLatin1String("knife blade"), QLatin1String("shield"), QLatin1String("handcuffs"),
    QLatin1String("badge"), QLatin1String("frisbee"), QLatin1String("skis"), QLatin1String("sports ball"),
    QLatin1String("baseball bat"), QLatin1String("baseball glove"), QLatin1String("tennis racket"),
    QLatin1String("football"), QLatin1String("basketball"), QLatin1String("soccer ball"),
    QLatin1String("volleyball"), QLatin1String("golf club"), QLatin1String("boxing glove"),
    QLatin1String("dumbbell"), QLatin1String("guitar"), QLatin1String("piano"), QLatin1String("drum"),
    QLatin1String("violin"), QLatin1String("trumpet"), QLatin1String("flute"), QLatin1String("hammer"),
    QLatin1String("screwdriver"), QLatin1String("wrench"), QLatin1String("saw"), QLatin1String("drill"),
    QLatin1String("fire extinguisher"), QLatin1String("ladder"), QLatin1String("rope"), QLatin1String("chain"),
    QLatin1String("sign"), QLatin1String("flag"), QLatin1String("banner"), QLatin1String("license plate"),
    QLatin1String("can"), QLatin1String("jar"), QLatin1String("plate"), QLatin1String("tray"),
    QLatin1String("straw"), QLatin1String("kite"), QLatin1String("toilet"), QLatin1String("door"),
    QLatin1String("window"), QLatin1String("stairs"), QLatin1String("fence"), QLatin1String("bridge"),
    QLatin1String("tent"), QLatin1String("box"), QLatin1String("barrel"), QLatin1String("wheel"),
    QLatin1String("tire"), QLatin1String("engine"), QLatin1String("antenna"), QLatin1String("painting"),
    QLatin1String("sculpture"), QLatin1String("trophy"), QLatin1String("medal"), QLatin1String("cigarette"),
    QLatin1String("lighter"), QLatin1String("key"), QLatin1String("coin"), QLatin1String("ring"),
    QLatin1String("balloon"), QLatin1String("toy"), QLatin1String("dice"), QLatin1String("puzzle"),
    QLatin1String("trash can"), QLatin1String("shopping cart"), QLatin1String("stroller")
};

}  // namespace tessaly
