// The partial English table; a key it lacks is looked up in the Chinese one. Every key the native side
// can send has an English text (native-errors.ts).

import { nativeErrorsEn } from './native-errors';

export default {
  ...nativeErrorsEn,
  failed: 'Action failed',
  success: 'Action was successful',
  appTitle: 'Orvel Drive',
  appSubTitle: 'Orvel Drive',
  appEssentialLinks: 'Essential Links',
  essentialLinks: {
    home: 'My Home',
    allFiles: 'All Files',
    recentFiles: 'Recent Files',
    myDownload: 'My Download',
    myUpload: 'My Upload',
    trash: 'Trash',
    star: 'My Star',
    profile: 'Profile',
    myFiles: 'My Files',
    help: 'Help',
  },
  commonButton: {
    submit: 'Submit',
  },
  functionLinks: {
    createFolder: 'Create Folder',
    uploadFile: 'Upload File',
    cloudDownload: 'Cloud Download',
  },
  newFolderModal: {
    folderName: 'Folder Name',
    folderNamePlaceHolder: 'Please Enter Folder Name',
    isEncryptName: 'Is Encrypt',
    yes: 'Yes',
    no: 'No',
  },
  'settings.error.secret.key.invalid': '密钥非法',
  'settings.error.secret.key.length.exceed': '密钥长度超过20',
  'settings.error.password.not.match': '两次输入的密码不一致',
  'settings.error.password.required': '密码不能为空',
  'transfer.mission.downloading': 'Downloading',
  'all.files.message.upload.needs.window':
    'Choosing files to upload needs the Orvel Depot window: a browser tab cannot open the file chooser',
};
