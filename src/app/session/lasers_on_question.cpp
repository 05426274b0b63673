/*
 * Builds a modal question that names the channels with a laser on, and hands the answer back as a
 * choice. The constructor lays out text and buttons for the given ending; ask() then runs the
 * dialog, which each button closes with its own id, and turns that id into the choice. Nothing is
 * switched or disconnected here: that is left to the caller.
 */
#include "app/session/lasers_on_question.h"

#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "fields/driverfieldline.h"

namespace kalvix {

LasersOnQuestion::LasersOnQuestion(wxWindow* parent, const std::vector<int>& addresses,
                                   Ending ending)
    : wxDialog(parent, wxID_ANY, ending == Ending::Close ? _("Close") : _("Disconnect")) {
    wxString channels;
    for (int address : addresses) {
        if (!channels.empty()) channels += ", ";
        channels += channelPlace(address);
    }
    const bool closing = ending == Ending::Close;
    const wxString text =
        wxString::Format(_("The laser is on: %s."), channels) + "\n" +
        (closing ? _("The units keep their lasers on when the panel closes. Switch them off "
                     "first?")
                 : _("The units keep their lasers on when the panel disconnects. Switch them "
                     "off first?"));
    auto* message = new wxStaticText(this, wxID_ANY, text);
    message->Wrap(FromDIP(480));

    _switchOff = new wxButton(this, wxID_YES,
                              closing ? _("&Switch Off and Close") : _("&Switch Off and Disconnect"));
    _leaveOn = new wxButton(this, wxID_NO,
                            closing ? _("&Leave On and Close") : _("&Leave On and Disconnect"));
    _cancel = new wxButton(this, wxID_CANCEL, _("Cancel"));
    // wxDialog closes itself on the Cancel id but not on Yes or No, so these two need handlers;
    // the button's id becomes the result that ask() reads.
    for (wxButton* button : {_switchOff, _leaveOn})
        button->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) { EndModal(event.GetId()); });
    // Return and Escape both stay connected: a laser is never switched, nor
    // left burning unwatched, by a key pressed in haste.
    _cancel->SetDefault();
    SetEscapeId(wxID_CANCEL);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(_switchOff, 0, wxRIGHT, FromDIP(6));
    buttons->Add(_leaveOn, 0, wxRIGHT, FromDIP(6));
    buttons->Add(_cancel, 0);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(message, 0, wxALL, FromDIP(12));
    sizer->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(12));
    SetSizerAndFit(sizer);
    CentreOnParent();
    // The focused button takes the Space key, so the focus has to be on Cancel, not just the
    // default mark.
    _cancel->SetFocus();
}

LasersOnChoice LasersOnQuestion::ask() {
    switch (ShowModal()) {
        case wxID_YES:
            return LasersOnChoice::SwitchOff;
        case wxID_NO:
            return LasersOnChoice::LeaveOn;
        // Cancel, Escape and the close box arrive here, as would any unexpected id.
        default:
            return LasersOnChoice::Cancel;
    }
}

}  // namespace kalvix
